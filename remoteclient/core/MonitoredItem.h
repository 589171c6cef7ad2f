// One row of the status table: the status of an active item together with its own copy of the
// item's settings. The copy is what the item's checks read on their worker, so that an editor
// changing the list's settings object on the main thread never races with a running check, and
// freeing the list's object never pulls the settings from under one. The monitor holds items by
// shared_ptr, and so does each check in flight: an item freed from the table lives on until its
// check has completed.
#pragma once

#include "common/MetricsText.h"
#include "remoteclient/core/CheckServerStatus.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/CheckSiteStatus.h"
#include "remoteclient/core/StatusCells.h"

#include <array>
#include <chrono>
#include <memory>

// Upper bounds in seconds of the check duration histogram: from a quick answer on the local
// network up to the connect (15 s) and total (60 s) time-outs of a request.
inline constexpr std::array<double, 8> CheckDurationBounds{0.1, 0.25, 0.5, 1, 2.5, 5, 15, 60};

class TMonitoredItem : public std::enable_shared_from_this<TMonitoredItem> {
public:
    virtual ~TMonitoredItem() = default;
    TMonitoredItem(const TMonitoredItem&) = delete;
    TMonitoredItem& operator=(const TMonitoredItem&) = delete;

    virtual bool IsServer() const = 0;
    // "Server" or "Site": the caption of the item's status row.
    QString Caption() const;
    virtual const TCheckStatusRecord& Record() const = 0;
    // A counted reference for the check; it never frees the status.
    virtual ICheckStatusPtr CheckInterface() = 0;
    // The reboot face of a server status; nullptr for a site.
    virtual IServerStatus* ServerInterface() = 0;
    // The settings the checks read: the item's own copy.
    virtual const void* SettingsObject() const = 0;
    virtual QString ItemURL() const = 0;
    // The item's entry name in the settings file.
    virtual QByteArray ItemName() const = 0;
    virtual bool Active() const = 0;

    // The row cells of the current values, read at one instant.
    QStringList RowCells() const;

    // Whether ACheck is this item's status.
    virtual bool Holds(const ICheckStatus* ACheck) const = 0;

    // Set on the main thread while a check of this item is queued or running, so that no second
    // check of the same status starts meanwhile. Read and written on the main thread only.
    bool CheckInFlight = false;
    // When the check in flight started (main thread only).
    std::chrono::steady_clock::time_point CheckStarted;
    // How long the completed checks took, from their start to their completion taken in by the
    // monitor; the metrics read it from their own thread.
    THistogramCounts CheckDurations{CheckDurationBounds};

    // How the monitor's running tray counts hold this item: as it read the status when it last
    // took in a result of it. Main thread only.
    enum class TTrayCount : quint8 { Unchecked, Well, Failed };
    TTrayCount CountedAs = TTrayCount::Unchecked;
    // The count the status's current values give.
    TTrayCount CurrentTrayCount() const;

protected:
    TMonitoredItem() = default;
};

template <class TSettings, class TStatus> class TMonitoredItemOf final : public TMonitoredItem {
public:
    TMonitoredItemOf(const TSettings& ASettings, const TRequestOptions& AOptions)
        : FSettings(ASettings), FStatus(FSettings, AOptions) {}

    bool IsServer() const override { return std::is_same_v<TStatus, TCheckServerStatus>; }
    const TCheckStatusRecord& Record() const override { return FStatus; }
    ICheckStatusPtr CheckInterface() override {
        return FStatus.template AsInterface<ICheckStatus>();
    }
    IServerStatus* ServerInterface() override { return dynamic_cast<IServerStatus*>(&FStatus); }
    bool Holds(const ICheckStatus* ACheck) const override {
        return static_cast<const ICheckStatus*>(&FStatus) == ACheck;
    }
    const void* SettingsObject() const override { return &FSettings; }
    QString ItemURL() const override { return FSettings.URL(); }
    QByteArray ItemName() const override { return FSettings.ItemName(); }
    bool Active() const override { return FSettings.Active(); }

    const TSettings& Settings() const { return FSettings; }
    TStatus& Status() { return FStatus; }

private:
    // Declared first: the status is freed before the settings it refers to.
    TSettings FSettings;
    TStatus FStatus;
};

using TMonitoredServer = TMonitoredItemOf<TCheckServerSettings, TCheckServerStatus>;
using TMonitoredSite = TMonitoredItemOf<TCheckSiteSettings, TCheckSiteStatus>;

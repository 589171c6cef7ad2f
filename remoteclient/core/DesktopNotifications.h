// Tray notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus) instead of the monitor's own notification window, when the operator asks
// for it (UseDesktopNotifications in the settings file) and the service is there.
#pragma once

#include "remoteclient/core/TrayState.h"

#include <QDBusConnection>
#include <QString>
#include <optional>

class ICommonOptions;

// The settings-file key, directly under the root element: "True" or "False", off when missing.
bool UseDesktopNotificationsSetting(const ICommonOptions& AStore);
void SetUseDesktopNotificationsSetting(ICommonOptions& AStore, bool AValue);

// A tray whose notifications go to the desktop's notification service while that is enabled and
// present; otherwise (and for everything else) the given tray, which must outlive this one.
class TDesktopNotifyingTray : public ITrayHost {
public:
    static constexpr const char* ServiceName = "org.freedesktop.Notifications";
    static constexpr const char* Summary = "Vigilon Remote Client";

    // Without ABus the session bus, connected at the first notification sent while enabled.
    explicit TDesktopNotifyingTray(ITrayHost& ATray, std::optional<QDBusConnection> ABus = {});

    void SetEnabled(bool AEnabled) { FEnabled = AEnabled; }
    bool Enabled() const { return FEnabled; }

    int IconIndex() const override { return FTray.IconIndex(); }
    void SetIconIndex(int index) override { FTray.SetIconIndex(index); }
    QString Hint() const override { return FTray.Hint(); }
    void SetHint(const QString& hint) override { FTray.SetHint(hint); }
    bool IconVisible() const override { return FTray.IconVisible(); }
    bool SetIconVisible(bool visible) override { return FTray.SetIconVisible(visible); }
    // Enabled and the service registered: one Notify call (urgency normal, the seconds as the
    // time-out; never critical, which most services never let expire). Otherwise the tray's
    // own notification.
    void ShowTrayNotification(const QString& text, int seconds, TTrayNotifyType type) override;

private:
    ITrayHost& FTray;
    std::optional<QDBusConnection> FBus;
    bool FEnabled = false;
};

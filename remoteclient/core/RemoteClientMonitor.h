// The monitor core: the registry of monitored servers and sites, their settings file, one status
// per active item, the check scheduler and the overall state that drives the tray. It is the
// non-visual heart of the main window, which owns it and forwards its events to the operations
// below (named after the window's handlers); without a window it runs headless.
#pragma once

#include "common/XMLTools.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/MonitorHost.h"
#include "remoteclient/core/MonitoredItem.h"
#include "remoteclient/core/RowTable.h"
#include "remoteclient/core/TrayState.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

using TServerList = TRowTable<TCheckServerSettings>;
using TSiteList = TRowTable<TCheckSiteSettings>;
using TStatusTable = TRowTable<TMonitoredItem>;
using TStatusRow = TStatusTable::Row;

// Fill a list row from its settings object: checked flag, caption (URL) and cells. The editors
// use them too, so that a row always shows what its settings hold.
void FillServerListRow(TServerListRow& ARow, TCheckServerSettings& ASettings);
void FillSiteListRow(TSiteListRow& ARow, TCheckSiteSettings& ASettings);

class TRemoteClientMonitor : public QObject {
    Q_OBJECT
public:
    // The status of an active item, with the cells of its row, made before it joins the table.
    struct TNewStatus {
        std::shared_ptr<TMonitoredItem> Item;
        QStringList Cells;
    };
    // A settings file read and its items loaded, not yet taken in.
    struct TSettingsFile {
        std::shared_ptr<TXMLOptions> Store;
        std::vector<std::unique_ptr<TCheckSiteSettings>> Sites;
        std::vector<std::unique_ptr<TCheckServerSettings>> Servers;
        // One status for every active item, servers first, as a rebuild of the status table
        // makes them; perhaps still in the making on another thread.
        std::future<std::vector<TNewStatus>> Statuses;
    };

    struct TOptions {
        // The settings file; empty means DefaultSettingsPath().
        QString SettingsPath;
        // The first load's reading of that file, started early (StartReadingSettingsFile with
        // these RequestOptions) while the window is built; empty: Start reads the file itself.
        // A failure of the reading passes on from Start.
        std::function<TSettingsFile()> FirstRead;
        // The engine that carries the checks; nullptr: the shared engine of the process.
        TTransferEngine* Engine = nullptr;
        // Limits of each check's requests.
        TRequestOptions RequestOptions;
    };

    static constexpr int CheckTimerInterval = 10000;
    // While the overall state stays the same, the tray hint follows the rows at most this often
    // (ms); a change of state updates the tray at once.
    static constexpr int HintRefreshInterval = 250;
    // Pins learned while checks run are written to the settings file together, this long (ms)
    // after the first of them.
    static constexpr int PinSaveDelay = 2000;
    // Checks a rebuild queued reach the engine this many per turn of the event loop.
    static constexpr int QueuedCheckSlice = 256;

    // The tray and the window must outlive the monitor. The check timer runs from the start.
    TRemoteClientMonitor(ITrayHost& ATray, IMonitorWindow& AWindow, TOptions AOptions,
                         QObject* AParent = nullptr);
    TRemoteClientMonitor(ITrayHost& ATray, IMonitorWindow& AWindow);
    ~TRemoteClientMonitor() override;

    // The roaming application-data folder followed by "VigilonRemoteClient/Settings.xml";
    // raises "Failed to find folder path" when the folder cannot be determined.
    static QString DefaultSettingsPath();
    const QString& SettingsPath() const { return FSettingsPath; }

    // The window's construction: reads the "Hide" switch and queues HideToTray (hidden start) or
    // RestoreFromTray, then LoadSettings (or takes in the options' FirstRead). A failure passes
    // on.
    void Start();
    // Reads the file at APath, loads its items and makes their statuses. It touches no monitor,
    // so it may run on any thread. A failure passes on.
    static TSettingsFile ReadSettingsFile(const QString& APath,
                                          const TRequestOptions& ARequestOptions);
    // ReadSettingsFile on a thread of its own, for TOptions::FirstRead: the function hands the
    // file over once its items are loaded, while the same thread goes on to make their statuses
    // from copies of them. Dropping the function waits for that thread.
    static std::function<TSettingsFile()>
    StartReadingSettingsFile(const QString& APath, const TRequestOptions& ARequestOptions);
    static std::vector<TNewStatus>
    MakeStatuses(const std::vector<std::unique_ptr<TCheckServerSettings>>& AServers,
                 const std::vector<std::unique_ptr<TCheckSiteSettings>>& ASites,
                 const TRequestOptions& AOptions);

    TStatusTable& StatusTable() { return FStatusTable; }
    TServerList& ServerList() { return FServerList; }
    TSiteList& SiteList() { return FSiteList; }
    const IXMLOptionsPtr& Settings() const { return FSettings; }

    // Registry. A settings file that does not parse whole loads as far as it parses; the load
    // then signals SettingsDamaged, and the first save over the file keeps a copy of it first.
    void LoadSettings();
    void SaveSettings();
    void LoadServerList();
    void LoadSiteList();
    void SaveServerList();
    void SaveSiteList();
    void RebuildStatusTable();

    // Scheduler. StartServerCheck, StartSiteCheck and RefreshStatusRow refill the row and start
    // a check of its status; they return false when a check of that status is still queued or
    // running: its result is on its way, and no two checks ever write one status at once.
    bool StartServerCheck(TStatusRow* ARow, const TCheckServerSettings* ASettings = nullptr);
    bool StartSiteCheck(TStatusRow* ARow, const TCheckSiteSettings* ASettings = nullptr);
    bool RefreshStatusRow(TStatusRow* ARow);
    void CheckTimerTimer();
    void ServerChecked(void* AOwner, const ICheckStatusPtr& AStatus);
    void SiteChecked(void* AOwner, const ICheckStatusPtr& AStatus);
    // Reads every row's status again and brings the tray up to date.
    void UpdateTrayState();
    // Checks queued or running, their completions not yet taken in.
    int ChecksInFlight() const { return FChecksInFlight; }
    // The overall state of the table as it is now (the tray shows the last one computed).
    int OverallState() const;

    // Operator commands.
    void bbConnectClick();
    void bbDisconnectClick();
    void bbRefreshNowClick();
    void bbRebootClick();
    void UpdateStatusButtons();
    void LabelServerAddClick();
    void LabelServerEditClick();
    void LabelServerDeleteClick();
    void LabelSiteAddClick();
    void LabelSiteEditClick();
    void LabelDeleteClick();
    void lvServersEdited();
    void miImportSettingsClick();
    void miExportSettingsClick();
    void miExitClick();
    void HideToTray();
    void RestoreFromTray();

    // Import and export with a chosen file; false when the file could not be copied (the
    // handlers above do not report that).
    bool ImportSettings(const QString& AFileName);
    bool ExportSettings(const QString& AFileName);

    bool CheckTimerEnabled() const { return FCheckTimer.isActive(); }
    bool ConnectEnabled() const { return FConnectEnabled; }
    bool DisconnectEnabled() const { return FDisconnectEnabled; }
    bool RefreshNowEnabled() const { return FRefreshNowEnabled; }
    bool RebootEnabled() const { return FRebootEnabled; }

    // What the last load found wrong with the settings file; empty when it parsed whole.
    const QString& SettingsDamage() const { return FSettingsDamage; }
    // The copy of the damaged file that the first save made, once made.
    const QString& DamagedCopy() const { return FDamagedCopy; }

signals:
    // The settings file did not parse whole; AMessage says where and why, in one line.
    void SettingsDamaged(const QString& AMessage);
    // The enabled state of a button changed.
    void ButtonsChanged();
    // The last check in flight has been taken in.
    void ChecksIdle();

private:
    template <class TItem, class TSettings>
    bool StartCheck(TStatusRow* ARow, const TSettings* ASettings);
    // The first half of StartCheck: the caption and cells of the row's status.
    template <class TItem, class TSettings>
    void FillStatusRow(TStatusRow* ARow, const TSettings* ASettings);
    bool RunCheck(TStatusRow* ARow, TMonitoredItem& AItem);
    void MarkCheckInFlight(TMonitoredItem& AItem);
    void HandCheckToEngine(TStatusRow* ARow, TMonitoredItem& AItem);
    void QueueCheck(TStatusRow* ARow);
    void StartQueuedChecks();
    void DropQueuedChecks();
    void CheckCompleted(TStatusRow* ARow, TMonitoredItem& AItem, const ICheckStatusPtr& AStatus);
    void RefreshRow(TStatusRow* ARow, const ICheckStatusPtr& AStatus);
    // Running tray counts: each status row is counted as unchecked, well or failed, so that a
    // completion finds the overall state without reading every row.
    bool CountRow(TMonitoredItem& AItem);
    int CountedState() const;
    TTraySummary CountedSummary() const;
    void TrayAfterCompletion(bool ACountChanged);
    void RefreshHint();
    void ClearStatuses();
    void RecordPinnedPublicKey(const TMonitoredItem& AItem, const QByteArray& APin);
    void SavePendingPins();
    void CommitServerList(std::vector<std::unique_ptr<TCheckServerSettings>> ASettings);
    void CommitSiteList(std::vector<std::unique_ptr<TCheckSiteSettings>> ASettings);
    template <class TSettings, class TList, class TEditor>
    void AddItem(TList& AList, std::vector<std::unique_ptr<TSettings>>& ASettingsList,
                 std::unique_ptr<TEditor> AEditor);
    template <class TList, class TEditor>
    void EditItem(TList& AList, std::unique_ptr<TEditor> AEditor);
    template <class TSettings, class TList>
    void DeleteSelected(TList& AList, std::vector<std::unique_ptr<TSettings>>& ASettingsList);
    void TakeSettings(TSettingsFile AFile);
    void RebuildStatusTable(std::future<std::vector<TNewStatus>>* AMade, quint64 AMadeFor);
    void SetButtons(bool AConnect, bool ADisconnect, bool ARefreshNow, bool AReboot);
    void NoteSettingsDamage(const TXMLOptions& AStore);
    void KeepDamagedCopy();

    ITrayHost& FTray;
    IMonitorWindow& FWindow;
    TOptions FOptions;
    QString FSettingsPath;

    IXMLOptionsPtr FSettings;
    QString FSettingsDamage;
    // A damaged file is copied before the first save over it.
    bool FDamagedCopyPending = false;
    QString FDamagedCopy;
    std::vector<std::unique_ptr<TCheckServerSettings>> FServerSettings;
    std::vector<std::unique_ptr<TCheckSiteSettings>> FSiteSettings;
    std::vector<std::shared_ptr<TMonitoredItem>> FStatuses;

    TServerList FServerList;
    TSiteList FSiteList;
    TStatusTable FStatusTable;

    QTimer FCheckTimer;
    QTimer FHintTimer;
    // Learned pins not yet in the settings file, by item name; written when this timer fires,
    // when no check is left in flight, and before the file is read, exported or left.
    std::map<QByteArray, QString> FPendingPins;
    QTimer FPinSaveTimer;
    bool FConnectEnabled = false;
    bool FDisconnectEnabled = true;
    bool FRefreshNowEnabled = true;
    bool FRebootEnabled = true;

    int FChecksInFlight = 0;
    // Changes with every change of the server or site list.
    quint64 FListsVersion = 0;
    // Rows whose checks a rebuild queued (counted in flight), not yet handed to the engine; the
    // timer hands the next slice over.
    std::vector<TStatusRow*> FQueuedChecks;
    QTimer FQueuedCheckTimer;
    // Status rows counted as failed.
    int FFailedRows = 0;
    // The rows or their counts changed since the hint was last brought up to date.
    bool FHintStale = false;
    TTransferEngine* FEngine;
};

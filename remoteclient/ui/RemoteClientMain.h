// The remote monitor's main window: the status table, the server and site lists on three pages,
// the operator's buttons, link labels and menu, and the tray icon while hidden. Every handler
// calls the monitor core, which the window owns; the window is the core's IMonitorWindow.
#pragma once

#include "remoteclient/core/DesktopNotifications.h"
#include "remoteclient/core/MonitorHost.h"
#include "remoteclient/core/RemoteClientMonitor.h"

#include <QMainWindow>
#include <memory>

class QFrame;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TLinkLabel;
class TRowTableModel;
class TRowTableView;
class TTrayIconHost;

class TfmRemoteClientMain : public QMainWindow, public IMonitorWindow {
    Q_OBJECT
public:
    static const QString Caption;
    // The client area at design.
    static constexpr int DesignClientWidth = 670;
    static constexpr int DesignClientHeight = 288;

    explicit TfmRemoteClientMain(TRemoteClientMonitor::TOptions AOptions = {},
                                 QWidget* AParent = nullptr);
    ~TfmRemoteClientMain() override;

    // The rest of the construction, which may fail: reads the "Hide" switch, queues the hide
    // to or the restore from the tray, and loads the settings. A failure passes on; the window
    // must then not be used.
    void Start();

    TRemoteClientMonitor& Monitor() { return *FMonitor; }
    TTrayIconHost& Tray() { return *FTray; }

    // The commands other programs send (hide, restore), queued as the window's own messages.
    void PostHideToTray();
    void PostRestoreFromTray();

    // IMonitorWindow
    void ShowWindow() override;
    void HideWindow() override;
    void BringToFront() override;
    void PostClose() override;
    bool ProcessPendingMessages() override;
    std::optional<QString> ChooseImportFile() override;
    std::optional<QString> ChooseExportFile() override;
    std::unique_ptr<IServerEditor> CreateServerEditor() override;
    std::unique_ptr<ISiteEditor> CreateSiteEditor() override;

signals:
    // The window was closed (close box, or File, Exit): the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void BuildMenu();
    QWidget* BuildStatusPage();
    QWidget* BuildListPage(
        const char* APanelName, TRowTableView*& AView, const char* AViewName,
        const char* AButtonsName, const QColor& ALinkColour,
        std::initializer_list<std::pair<const char*, void (TfmRemoteClientMain::*)()>> ALabels);
    void ConfigureList(TRowTableView* AView);
    void UpdateButtons();
    void ScheduleColumnFit();

    // Handlers: each one calls the core; what the core raises shows in the error box.
    void bbConnectClick();
    void bbDisconnectClick();
    void bbRefreshNowClick();
    void bbRebootClick();
    void lvStatusSelectItem();
    void LabelServerAddClick();
    void LabelServerEditClick();
    void LabelServerDeleteClick();
    void LabelSiteAddClick();
    void LabelSiteEditClick();
    void LabelDeleteClick();
    void miExitClick();
    void miImportSettingsClick();
    void miExportSettingsClick();
    void miUseDesktopNotificationsClick(bool AChecked);
    void TrayIconClick();
    void sSkinProviderTitleButtons0MouseUp();

    std::unique_ptr<TTrayIconHost> FTray;
    // The tray the monitor drives: notifications to the desktop's service when asked for.
    std::unique_ptr<TDesktopNotifyingTray> FNotifyingTray;
    std::unique_ptr<TRemoteClientMonitor> FMonitor;
    QAction* miUseDesktopNotifications = nullptr;
    bool FClosing = false;

    QFrame* PanelMain = nullptr;
    QTabWidget* pgMain = nullptr;
    QWidget* tsCurrentStatus = nullptr;
    QWidget* tsServers = nullptr;
    QWidget* tsSites = nullptr;
    TRowTableView* lvStatus = nullptr;
    TRowTableView* lvServers = nullptr;
    TRowTableView* lvSites = nullptr;
    QPushButton* bbConnect = nullptr;
    QPushButton* bbDisconnect = nullptr;
    QPushButton* bbRefreshNow = nullptr;
    QPushButton* bbReboot = nullptr;
    QToolButton* sbHideToTray = nullptr;
    TRowTableModel* FStatusModel = nullptr;
    TRowTableModel* FServerModel = nullptr;
    TRowTableModel* FSiteModel = nullptr;
    QTimer* FColumnFitTimer = nullptr;
};

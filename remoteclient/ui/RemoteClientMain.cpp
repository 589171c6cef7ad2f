/*
 * Builds the main window and connects it to the monitor core. The constructor builds the tray, the
 * notifying tray and the core first, because each page's model is built from one of the core's
 * tables. The column-fit timer and the signal links come only after all three models exist. Each
 * button, link and menu handler forwards to the core inside RunShowingErrors. The core calls back
 * through the IMonitorWindow methods to show, hide or close the window, pick files and create
 * editors. closeEvent sets FClosing, so a core loop that spins in ProcessPendingMessages can stop.
 */
#include "remoteclient/ui/RemoteClientMain.h"

#include "common/XMLTools.h"

#include "common/ui/ErrorBox.h"
#include "common/ui/GuiApplication.h"
#include "common/ui/LinkLabel.h"
#include "common/ui/MenuCornerButton.h"
#include "common/ui/Skins.h"
#include "remoteclient/core/StatusCells.h"
#include "remoteclient/ui/ItemEditors.h"
#include "remoteclient/ui/RowTableModel.h"
#include "remoteclient/ui/RowTableView.h"
#include "remoteclient/ui/TrayIconHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

const QString TfmRemoteClientMain::Caption = QStringLiteral("Harrowfield Vigilon Remote Client");

namespace {

// Background of the lists: red 237, green 245, blue 255.
const QColor ListColour(237, 245, 255);
// Font colour of the site list's labels: red 66, green 72, blue 80.
const QColor SiteLabelColour(66, 72, 80);
// Status row backgrounds for a check that succeeded and one that failed; only StatusRowColour uses
// them.
const QColor WellColour(0, 255, 0);
const QColor FailedColour(255, 0, 0);

// Every status button has this fixed size, and BuildStatusPage works out its margins and spacings
// from ButtonWidth and ButtonHeight.
constexpr int ButtonWidth = 108;
constexpr int ButtonHeight = 35;
// Fixed height of the status button strip; with a top margin of 8 and 35-pixel buttons, the bottom
// margin comes to 49 - 8 - 35 = 6.
constexpr int StatusButtonsHeight = 49;
constexpr int EditButtonsHeight = 28;
// LinkLeftMargin is the gap put before each link label; LinkTopMargin is the top margin of the
// link row inside its 28-pixel strip.
constexpr int LinkLeftMargin = 16;
constexpr int LinkTopMargin = 4;
// The columns fit their contents at most this often (ms) while rows change.
constexpr int ColumnFitInterval = 300;
// Rows measured when a column is fitted: those on screen and some around them.
constexpr int ColumnFitRows = 200;

// A font requested by family name with a pixel size; where the family is missing, Qt's font
// matching picks a substitute.
QFont Tahoma(int APixels) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(APixels);
    return font;
}

// A named frame; AParent may be null, as for the status page, which the tab widget adopts when it
// is added.
QFrame* Panel(const char* AName, QWidget* AParent) {
    auto* panel = new QFrame(AParent);
    panel->setObjectName(QLatin1String(AName));
    return panel;
}

// Status buttons are fixed in size, so the layout's spacings alone decide where they stand.
QPushButton* Button(const QString& AText, const char* AName, QWidget* AParent) {
    auto* button = new QPushButton(AText, AParent);
    button->setObjectName(QLatin1String(AName));
    button->setFixedSize(ButtonWidth, ButtonHeight);
    return button;
}

// A status row is green when its status succeeded, red when it failed, white before any check.
QVariant StatusRowColour(const TTableRowBase& ARow) {
    // The cast assumes the table holds TStatusRow rows, which holds because this function is
    // installed only on FStatusModel; a row with no object stays white.
    const TMonitoredItem* item = static_cast<const TStatusRow&>(ARow).Object();
    if (item == nullptr)
        return QColor(Qt::white);
    // Unchecked breaks out of the switch and falls to the same white as a row without an object.
    switch (item->CurrentTrayCount()) {
    case TMonitoredItem::TTrayCount::Well:
        return WellColour;
    case TMonitoredItem::TTrayCount::Failed:
        return FailedColour;
    case TMonitoredItem::TTrayCount::Unchecked:
        break;
    }
    return QColor(Qt::white);
}

} // namespace

TfmRemoteClientMain::TfmRemoteClientMain(TRemoteClientMonitor::TOptions AOptions, QWidget* AParent)
    : QMainWindow(AParent), FTray(std::make_unique<TTrayIconHost>()) {
    setObjectName(QStringLiteral("TfmRemoteClientMain"));
    setWindowTitle(Caption);
    setWindowIcon(TTrayIconHost::StateIcon(1));
    setFont(Tahoma(15));
    Skins::SetActiveSkin(Skins::Office2010Blue);

    // The notifying tray wraps *FTray and the core takes *FNotifyingTray and *this. The members
    // are destroyed in reverse declaration order, so each referenced object outlives the one that
    // holds the reference.
    FNotifyingTray = std::make_unique<TDesktopNotifyingTray>(*FTray);
    FMonitor = std::make_unique<TRemoteClientMonitor>(*FNotifyingTray, *this, std::move(AOptions));

    // The menu comes first, so miUseDesktopNotifications exists before Start sets its check from
    // the settings.
    BuildMenu();
    PanelMain = Panel("PanelMain", this);
    auto* mainLayout = new QVBoxLayout(PanelMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    pgMain = new QTabWidget(PanelMain);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    mainLayout->addWidget(pgMain);
    setCentralWidget(PanelMain);

    // BuildStatusPage also creates FStatusModel from FMonitor's status table, which is why
    // FMonitor is made above.
    tsCurrentStatus = BuildStatusPage();
    pgMain->addTab(tsCurrentStatus, QStringLiteral("Current s&tatus"));
    // BuildListPage stores the new view in lvServers through its reference parameter. The three
    // label and handler pairs are matched in order to its Add, Edit and Delete captions.
    tsServers = BuildListPage(
        "PanelServersClient", lvServers, "lvServers", "PanelServerEditButtons", Qt::black,
        {{"LabelServerAdd", &TfmRemoteClientMain::LabelServerAddClick},
         {"LabelServerEdit", &TfmRemoteClientMain::LabelServerEditClick},
         {"LabelServerDelete", &TfmRemoteClientMain::LabelServerDeleteClick}});
    tsServers->setObjectName(QStringLiteral("tsServers"));
    pgMain->addTab(tsServers, QStringLiteral("&Servers"));
    tsSites = BuildListPage("PanelSitesClient", lvSites, "lvSites", "PanelSitesEditButtons",
                            SiteLabelColour,
                            {{"LabelSiteAdd", &TfmRemoteClientMain::LabelSiteAddClick},
                             {"LabelSiteEdit", &TfmRemoteClientMain::LabelSiteEditClick},
                             {"LabelDelete", &TfmRemoteClientMain::LabelDeleteClick}});
    tsSites->setObjectName(QStringLiteral("tsSites"));
    pgMain->addTab(tsSites, QStringLiteral("S&ites"));
    pgMain->setCurrentIndex(0);

    // Column 0 of the model shows the row's caption with a check box (the true argument), and
    // columns 1 to 3 show the row's cells 0 to 2.
    FServerModel =
        new TRowTableModel(FMonitor->ServerList(),
                           {QStringLiteral("Host:port"), QStringLiteral("Check interval, minutes"),
                            QStringLiteral("Login"), QStringLiteral("Password")},
                           true, this);
    lvServers->SetRowModel(FServerModel, true);
    // The password column keeps its default width; the password shows as plain text.
    lvServers->SetFixedWidthColumn(3);
    FSiteModel =
        new TRowTableModel(FMonitor->SiteList(),
                           {QStringLiteral("URL"), QStringLiteral("Check interval, minutes"),
                            QStringLiteral("Code to check")},
                           true, this);
    lvSites->SetRowModel(FSiteModel, true);

    // The single-shot timer coalesces a burst of row changes into one fit of all three views.
    FColumnFitTimer = new QTimer(this);
    FColumnFitTimer->setSingleShot(true);
    FColumnFitTimer->setInterval(ColumnFitInterval);
    connect(FColumnFitTimer, &QTimer::timeout, this, [this] {
        for (TRowTableView* view : {lvStatus, lvServers, lvSites})
            view->FitColumns();
    });
    // FStatusModel was set in BuildStatusPage, so all three models are non-null here. Both new
    // rows and changed data schedule a fit.
    for (TRowTableModel* model : {FStatusModel, FServerModel, FSiteModel}) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                &TfmRemoteClientMain::ScheduleColumnFit);
        connect(model, &QAbstractItemModel::dataChanged, this,
                &TfmRemoteClientMain::ScheduleColumnFit);
    }

    connect(FMonitor.get(), &TRemoteClientMonitor::ButtonsChanged, this,
            &TfmRemoteClientMain::UpdateButtons);
    // The core reports damaged settings through the application's error report.
    connect(FMonitor.get(), &TRemoteClientMonitor::SettingsDamaged, this,
            &TGuiApplication::ReportError);
    connect(FTray.get(), &TTrayIconHost::Clicked, this, &TfmRemoteClientMain::TrayIconClick);
    // Sets the initial enabled state of the buttons before the core has sent any ButtonsChanged.
    UpdateButtons();

    // Adds the menu bar's height, so the area below the menu keeps the design size of 670 by 288.
    // With a 22-pixel menu bar, for example, the window becomes 670 by 310.
    const int menuHeight = menuBar()->sizeHint().height();
    resize(DesignClientWidth, DesignClientHeight + menuHeight);
}

TfmRemoteClientMain::~TfmRemoteClientMain() {
    // The views and models go before the core whose tables they show.
    delete takeCentralWidget();
    // The models are children of the window and would otherwise be deleted by the QObject
    // destructor, after FMonitor and the tables they hold references to are already gone. Deleting
    // a child also removes it from its parent.
    delete FStatusModel;
    delete FServerModel;
    delete FSiteModel;
}

void TfmRemoteClientMain::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("miFile"));
    // The menu item and the corner button below both call the same hide handler.
    QAction* hide = file->addAction(QStringLiteral("Hide to tray"), this,
                                    &TfmRemoteClientMain::sSkinProviderTitleButtons0MouseUp);
    hide->setObjectName(QStringLiteral("miHideToTray"));
    file->addSeparator();
    QAction* exit =
        file->addAction(QStringLiteral("&Exit"), this, &TfmRemoteClientMain::miExitClick);
    exit->setObjectName(QStringLiteral("miExit"));
    QMenu* settings = bar->addMenu(QStringLiteral("&Settings"));
    settings->setObjectName(QStringLiteral("miSettings"));
    QAction* import = settings->addAction(QStringLiteral("&Import"), this,
                                          &TfmRemoteClientMain::miImportSettingsClick);
    import->setObjectName(QStringLiteral("miImportSettings"));
    QAction* exportAction = settings->addAction(QStringLiteral("&Export"), this,
                                                &TfmRemoteClientMain::miExportSettingsClick);
    exportAction->setObjectName(QStringLiteral("miExportSettings"));
    // The checkable action's triggered signal passes its new checked state to the handler; Start
    // sets the state from the settings.
    miUseDesktopNotifications = settings->addAction(QStringLiteral("Use desktop notifications"));
    miUseDesktopNotifications->setObjectName(QStringLiteral("miUseDesktopNotifications"));
    miUseDesktopNotifications->setCheckable(true);
    connect(miUseDesktopNotifications, &QAction::triggered, this,
            &TfmRemoteClientMain::miUseDesktopNotificationsClick);

    // The window's own "hide to tray" button, at the right end of its top area.
    sbHideToTray = new TMenuCornerButton(bar);
    sbHideToTray->setObjectName(QStringLiteral("sbHideToTray"));
    sbHideToTray->setIcon(QIcon(QStringLiteral(":/icons/hide-to-tray-16.png")));
    sbHideToTray->setAutoRaise(true);
    sbHideToTray->setToolTip(QStringLiteral("Hide to tray"));
    sbHideToTray->setAccessibleName(QStringLiteral("Hide to tray"));
    // Clicking the corner button does not take keyboard focus from the lists.
    sbHideToTray->setFocusPolicy(Qt::NoFocus);
    connect(sbHideToTray, &QToolButton::clicked, this,
            &TfmRemoteClientMain::sSkinProviderTitleButtons0MouseUp);
    bar->setCornerWidget(sbHideToTray, Qt::TopRightCorner);
}

QWidget* TfmRemoteClientMain::BuildStatusPage() {
    // The page is created without a parent; addTab reparents it to the tab widget.
    QFrame* page = Panel("tsCurrentStatus", nullptr);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFrame* client = Panel("PanelStatusClient", page);
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    lvStatus = new TRowTableView(client);
    lvStatus->setObjectName(QStringLiteral("lvStatus"));
    clientLayout->addWidget(lvStatus);
    // A stretch of 1 gives the list all spare height, while the button strip keeps its fixed
    // height.
    layout->addWidget(client, 1);

    QFrame* buttons = Panel("PanelStatusButtons", page);
    buttons->setFixedHeight(StatusButtonsHeight);
    auto* row = new QHBoxLayout(buttons);
    // As designed in a 660-pixel panel: Connect at 6, Disconnect at 120, Refresh now and Reboot
    // kept 134 and 11 pixels from the right edge.
    row->setContentsMargins(6, 8, 11, StatusButtonsHeight - 8 - ButtonHeight);
    row->setSpacing(0);
    bbConnect = Button(QStringLiteral("&Connect"), "bbConnect", buttons);
    bbDisconnect = Button(QStringLiteral("&Disconnect"), "bbDisconnect", buttons);
    bbRefreshNow = Button(QStringLiteral("&Refresh now"), "bbRefreshNow", buttons);
    bbReboot = Button(QStringLiteral("&Reboot"), "bbReboot", buttons);
    row->addWidget(bbConnect);
    // 120 - 6 - 108 = 6 pixels of gap, so Disconnect's left edge falls at 120.
    row->addSpacing(120 - 6 - ButtonWidth);
    row->addWidget(bbDisconnect);
    // The stretch pushes Refresh now and Reboot to the right edge however wide the window is.
    row->addStretch(1);
    row->addWidget(bbRefreshNow);
    // 541 - 418 - 108 = 15 pixels between Refresh now and Reboot.
    row->addSpacing(541 - 418 - ButtonWidth);
    row->addWidget(bbReboot);
    layout->addWidget(buttons);

    connect(bbConnect, &QPushButton::clicked, this, &TfmRemoteClientMain::bbConnectClick);
    connect(bbDisconnect, &QPushButton::clicked, this, &TfmRemoteClientMain::bbDisconnectClick);
    connect(bbRefreshNow, &QPushButton::clicked, this, &TfmRemoteClientMain::bbRefreshNowClick);
    connect(bbReboot, &QPushButton::clicked, this, &TfmRemoteClientMain::bbRebootClick);

    // The status model has no check boxes; its row colours come from StatusRowColour, and
    // ConfigureList runs before the model is attached.
    FStatusModel = new TRowTableModel(FMonitor->StatusTable(), StatusTableColumns(), false, this);
    FStatusModel->SetRowBackground(&StatusRowColour);
    ConfigureList(lvStatus);
    lvStatus->SetRowModel(FStatusModel, false);
    lvStatus->setItemDelegate(new TStatusRowDelegate(lvStatus));
    // Selection change, click and key release each ask the core to recompute the status buttons
    // for the current row.
    connect(lvStatus, &TRowTableView::SelectionChanged, this,
            &TfmRemoteClientMain::lvStatusSelectItem);
    connect(lvStatus, &TRowTableView::Clicked, this, &TfmRemoteClientMain::lvStatusSelectItem);
    connect(lvStatus, &TRowTableView::KeyUp, this, &TfmRemoteClientMain::lvStatusSelectItem);
    return page;
}

// ALabels may hold at most three entries, since i indexes the three captions. Entries are taken in
// order as Add, Edit and Delete.
QWidget* TfmRemoteClientMain::BuildListPage(
    const char* APanelName, TRowTableView*& AView, const char* AViewName, const char* AButtonsName,
    const QColor& ALinkColour,
    std::initializer_list<std::pair<const char*, void (TfmRemoteClientMain::*)()>> ALabels) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFrame* client = Panel(APanelName, page);
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    AView = new TRowTableView(client);
    AView->setObjectName(QLatin1String(AViewName));
    ConfigureList(AView);
    clientLayout->addWidget(AView);
    layout->addWidget(client, 1);

    QFrame* buttons = Panel(AButtonsName, page);
    buttons->setFixedHeight(EditButtonsHeight);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, LinkTopMargin, 0, 0);
    row->setSpacing(0);
    const QString captions[] = {QStringLiteral("&Add"), QStringLiteral("&Edit"),
                                QStringLiteral("&Delete")};
    int i = 0;
    for (const auto& [name, handler] : ALabels) {
        auto* label = new TLinkLabel(captions[i++], ALinkColour, buttons);
        label->setObjectName(QLatin1String(name));
        QFont font = Tahoma(13);
        font.setUnderline(true);
        label->setFont(font);
        row->addSpacing(LinkLeftMargin);
        row->addWidget(label, 0, Qt::AlignTop);
        // Each link's click is bound to the matching member handler from ALabels.
        connect(label, &QPushButton::clicked, this, handler);
    }
    // The trailing stretch keeps the links packed at the left.
    row->addStretch(1);
    layout->addWidget(buttons);
    return page;
}

void TfmRemoteClientMain::ConfigureList(TRowTableView* AView) {
    AView->setFont(Tahoma(13));
    // When a column is fitted, only ColumnFitRows rows are measured rather than every row, which
    // bounds the cost on long lists.
    AView->horizontalHeader()->setResizeContentsPrecision(ColumnFitRows);
    // The list's own colours; the rows' colours come from the model and the delegate.
    AView->setStyleSheet(QStringLiteral("QTableView { background-color: %1; color: black; }")
                             .arg(ListColour.name()));
}

void TfmRemoteClientMain::Start() {
    // The core loads the settings first, so the desktop notification setting is read from the
    // loaded settings. The tray and the menu check are then set to the same value.
    FMonitor->Start();
    const bool useDesktop = UseDesktopNotificationsSetting(*FMonitor->Settings());
    FNotifyingTray->SetEnabled(useDesktop);
    miUseDesktopNotifications->setChecked(useDesktop);
    // Fits the columns to the rows that were just loaded.
    ScheduleColumnFit();
}

void TfmRemoteClientMain::ScheduleColumnFit() {
    // The timer is started only when idle, so the first change in a burst fixes when the fit
    // happens. Changes at 0, 100 and 250 ms, for example, give one fit at 300 ms, and changes that
    // keep coming give at most one fit every 300 ms.
    if (!FColumnFitTimer->isActive())
        FColumnFitTimer->start();
}

void TfmRemoteClientMain::UpdateButtons() {
    // Each button's enabled state is asked from the core; the window keeps none of this state
    // itself.
    bbConnect->setEnabled(FMonitor->ConnectEnabled());
    bbDisconnect->setEnabled(FMonitor->DisconnectEnabled());
    bbRefreshNow->setEnabled(FMonitor->RefreshNowEnabled());
    bbReboot->setEnabled(FMonitor->RebootEnabled());
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TfmRemoteClientMain::bbConnectClick() {
    // This and each handler below only forward to the core, wrapped in RunShowingErrors.
    RunShowingErrors([this] { FMonitor->bbConnectClick(); });
}

void TfmRemoteClientMain::bbDisconnectClick() {
    RunShowingErrors([this] { FMonitor->bbDisconnectClick(); });
}

void TfmRemoteClientMain::bbRefreshNowClick() {
    RunShowingErrors([this] { FMonitor->bbRefreshNowClick(); });
}

void TfmRemoteClientMain::bbRebootClick() {
    RunShowingErrors([this] { FMonitor->bbRebootClick(); });
}

void TfmRemoteClientMain::lvStatusSelectItem() {
    // Selecting a status row changes nothing itself; it only asks the core to re-evaluate the
    // status buttons.
    RunShowingErrors([this] { FMonitor->UpdateStatusButtons(); });
}

void TfmRemoteClientMain::LabelServerAddClick() {
    RunShowingErrors([this] { FMonitor->LabelServerAddClick(); });
}

void TfmRemoteClientMain::LabelServerEditClick() {
    RunShowingErrors([this] { FMonitor->LabelServerEditClick(); });
}

void TfmRemoteClientMain::LabelServerDeleteClick() {
    RunShowingErrors([this] { FMonitor->LabelServerDeleteClick(); });
}

void TfmRemoteClientMain::LabelSiteAddClick() {
    RunShowingErrors([this] { FMonitor->LabelSiteAddClick(); });
}

void TfmRemoteClientMain::LabelSiteEditClick() {
    RunShowingErrors([this] { FMonitor->LabelSiteEditClick(); });
}

void TfmRemoteClientMain::LabelDeleteClick() {
    RunShowingErrors([this] { FMonitor->LabelDeleteClick(); });
}

void TfmRemoteClientMain::miExitClick() {
    RunShowingErrors([this] { FMonitor->miExitClick(); });
}

void TfmRemoteClientMain::miImportSettingsClick() {
    RunShowingErrors([this] { FMonitor->miImportSettingsClick(); });
}

// The choice takes effect at once and is written into the settings file as that one key, without
// the rebuild of a full save.
void TfmRemoteClientMain::miUseDesktopNotificationsClick(bool AChecked) {
    // The tray is switched before the settings are written, so the choice takes effect even if
    // writing fails.
    FNotifyingTray->SetEnabled(AChecked);
    RunShowingErrors([this, AChecked] {
        SetUseDesktopNotificationsSetting(*FMonitor->Settings(), AChecked);
        // Creates the folder of the settings file if it does not exist yet, so the file can be
        // saved.
        QDir().mkpath(QFileInfo(FMonitor->SettingsPath()).absolutePath());
        // Opens the settings file itself, sets that one key and saves, leaving the file's other
        // keys as they were.
        TXMLOptions file(FMonitor->SettingsPath());
        SetUseDesktopNotificationsSetting(file, AChecked);
        file.Save();
    });
}

void TfmRemoteClientMain::miExportSettingsClick() {
    RunShowingErrors([this] { FMonitor->miExportSettingsClick(); });
}

void TfmRemoteClientMain::TrayIconClick() {
    RunShowingErrors([this] { FMonitor->RestoreFromTray(); });
}

void TfmRemoteClientMain::sSkinProviderTitleButtons0MouseUp() {
    // Shared by the File menu's "Hide to tray" item and the corner button.
    RunShowingErrors([this] { FMonitor->HideToTray(); });
}

void TfmRemoteClientMain::PostHideToTray() {
    // The call is queued, so the hide runs later from the event loop and not inside the caller.
    QMetaObject::invokeMethod(
        this, [this] { RunShowingErrors([this] { FMonitor->HideToTray(); }); },
        Qt::QueuedConnection);
}

void TfmRemoteClientMain::PostRestoreFromTray() {
    // Queued like PostHideToTray: the restore runs later from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { RunShowingErrors([this] { FMonitor->RestoreFromTray(); }); },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// The core's window

void TfmRemoteClientMain::ShowWindow() {
    // showNormal restores a minimized window; show alone would leave it minimized.
    if (isMinimized())
        showNormal();
    else
        show();
}

void TfmRemoteClientMain::HideWindow() {
    hide();
}

// A dialog open over the window comes forward with it.
void TfmRemoteClientMain::BringToFront() {
    raise();
    activateWindow();
    // The window itself is skipped here, since it was already raised above.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        modal->show();
        modal->raise();
        modal->activateWindow();
    }
}

void TfmRemoteClientMain::PostClose() {
    // The close is queued, so it happens after the core's current call returns and not in the
    // middle of it.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool TfmRemoteClientMain::ProcessPendingMessages() {
    // processEvents may delete the window. The QPointer detects that, and the short-circuit keeps
    // FClosing from being read on a deleted object. The caller should stop its loop on false.
    const QPointer<TfmRemoteClientMain> self(this);
    QCoreApplication::processEvents();
    return !self.isNull() && !FClosing;
}

// The import and export dialogs differ only in title, name and mode; both offer the settings
// files with their default suffix.
static std::optional<QString> ChooseSettingsFile(QWidget* AParent, const QString& ATitle,
                                                 const QString& AObjectName,
                                                 QFileDialog::AcceptMode AAcceptMode,
                                                 QFileDialog::FileMode AFileMode) {
    // Returns no value when the dialog is cancelled or nothing is selected; otherwise it returns
    // the first selected path.
    QFileDialog dialog(AParent, ATitle);
    dialog.setObjectName(AObjectName);
    dialog.setAcceptMode(AAcceptMode);
    dialog.setFileMode(AFileMode);
    dialog.setNameFilters(
        {QStringLiteral("Settings (*.Parapet)"), QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(QStringLiteral(".Parapet"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

// Import accepts only a file that already exists.
std::optional<QString> TfmRemoteClientMain::ChooseImportFile() {
    return ChooseSettingsFile(this, QStringLiteral("Import Settings"),
                              QStringLiteral("ImportSettingsDialog"), QFileDialog::AcceptOpen,
                              QFileDialog::ExistingFile);
}

// Export accepts any name, including one for a file that does not exist yet.
std::optional<QString> TfmRemoteClientMain::ChooseExportFile() {
    return ChooseSettingsFile(this, QStringLiteral("Export settings"),
                              QStringLiteral("ExportSettingsDialog"), QFileDialog::AcceptSave,
                              QFileDialog::AnyFile);
}

std::unique_ptr<IServerEditor> TfmRemoteClientMain::CreateServerEditor() {
    // The global qualifier calls the free factory in ItemEditors.h, not this member again.
    return ::CreateServerEditor(this);
}

std::unique_ptr<ISiteEditor> TfmRemoteClientMain::CreateSiteEditor() {
    return ::CreateSiteEditor(this);
}

void TfmRemoteClientMain::closeEvent(QCloseEvent* AEvent) {
    // FClosing is set before the base handler runs, so ProcessPendingMessages returns false from
    // this point on.
    FClosing = true;
    QMainWindow::closeEvent(AEvent);
    // Closed is emitted on every close event after the base handler; the header says the program
    // then ends.
    emit Closed();
}

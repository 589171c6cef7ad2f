/*
 * Builds the configuration window and sends every button through one guarded runner. The Settings
 * tab holds an accordion bar whose four pages come from a fixed table of factories; a new page
 * loads from the in-memory settings store and saves back into it when the bar destroys it, while
 * SaveSettings also writes the store to disk. RunHandler marks the window busy around each click,
 * so service waits that pump events cannot start a second action or close the window. The stress
 * buttons are enabled according to whether the memory and processor objects exist.
 */
#include "client/ui/MainForm.h"

#include "client/core/NTServiceControl.h"
#include "client/core/ServiceCommands.h"
#include "client/core/StressTest.h"
#include "client/ui/FrRemote.h"
#include "client/ui/SettingsPages.h"
#include "client/ui/WrapButton.h"
#include "common/Errors.h"
#include "common/LangTools.h"
#include "common/ui/AccordionBar.h"
#include "common/ui/GuiApplication.h"
#include "common/ui/Skins.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <array>

namespace {

// Fixed pixel sizes: the window is set to a fixed size, and the stress buttons are placed by
// absolute geometry rather than by a layout.
constexpr int ClientWidth = 563;
constexpr int ClientHeight = 472;
constexpr int ButtonPanelHeight = 52;
constexpr int ServiceButtonWidth = 121;
constexpr int ServiceButtonHeight = 44;
constexpr int StressButtonWidth = 137;
constexpr int StressButtonHeight = 41;
// How often the memory loop lets the window paint.
constexpr int PaintIntervalMs = 50;

// One accordion item: a caption whose '&' marks its mnemonic, and a factory that makes the page
// under the given parent.
struct TFrameBarItem {
    const char* Title;
    std::function<QWidget*(QWidget*)> Create;
};

// A function-local static table, built on first call. Its order is the frame bar's item index, and
// FrameBarItemsCreateFrame looks factories up by that index, so the order must match the order in
// which the items are added.
const std::array<TFrameBarItem, 4>& FrameBarItems() {
    static const std::array<TFrameBarItem, 4> items = {{
        {"&Behaviour", [](QWidget* parent) { return new TFrBehaviour(parent); }},
        {"&Service start", [](QWidget* parent) { return new TFrServiceStart(parent); }},
        {"Memory &overflow", [](QWidget* parent) { return new TFrMemoryOverflow(parent); }},
        {"&Remote control", [](QWidget* parent) { return new TFrRemote(parent); }},
    }};
    return items;
}

// qobject_cast only finds ISettingsFrame on classes that declare it with Q_INTERFACES, as
// TSettingsPageFrame does; any other page fails the assert.
ISettingsFrame* SettingsFrameOf(QWidget* APage) {
    ISettingsFrame* frame = qobject_cast<ISettingsFrame*>(APage);
    VIGILON_ASSERT(frame != nullptr, QStringLiteral("A frame-bar page is no settings page"));
    return frame;
}

// Comes from the current locale under its key, so the shared start/stop button can switch captions
// when the service state changes.
QString StopServiceCaption() {
    return CurrentLocale().TranslateString(QStringLiteral("MainForm_StopService"),
                                           QStringLiteral("S&top service"));
}

QString StartServiceCaption() {
    return CurrentLocale().TranslateString(QStringLiteral("MainForm_StartService"),
                                           QStringLiteral("S&tart service"));
}

// The window busy: input blocked, a busy cursor, the focus kept for afterwards.
class TBusyWindow {
public:
    // Takes the focus widget before disabling the panel, because disabling moves the focus away.
    // QPointer makes a widget deleted during the handler read as null.
    TBusyWindow(QWidget* APanel, bool& ABusy)
        : FPanel(APanel), FBusy(ABusy), FFocus(QApplication::focusWidget()) {
        FBusy = true;
        FPanel->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Undoes the constructor's steps in reverse order. FBusy is cleared last, so closeEvent and
    // RunHandler keep refusing until the panel is usable again. This also runs when the handler
    // throws.
    ~TBusyWindow() {
        QApplication::restoreOverrideCursor();
        FPanel->setEnabled(true);
        if (FFocus && FFocus->isEnabled())
            FFocus->setFocus();
        FBusy = false;
    }
    TBusyWindow(const TBusyWindow&) = delete;
    TBusyWindow& operator=(const TBusyWindow&) = delete;

private:
    QWidget* FPanel;
    bool& FBusy;
    QPointer<QWidget> FFocus;
};

} // namespace

// FOptions must exist before OpenItem(0), because opening a page loads it from the store. The
// sleep function makes the service manager's waits run an event loop instead of blocking painting.
TfmMain::TfmMain(const QString& ASettingsFileName, QWidget* AParent) : QWidget(AParent) {
    FOptions = std::make_unique<TMemIniFile>(ASettingsFileName);
    BuildWindow();
    ServiceControlManager().SetSleepFunction(
        [](std::chrono::milliseconds duration) { PauseServingEvents(int(duration.count())); });
    Skins::SetSkinsActive(true);
    pgMain->setCurrentWidget(tsSettings);
    FFrameBar->OpenItem(0);
    UpdateServiceButtons();
    UpdateStressButtons();
}

// The processor threads are stopped before the memory blocks are freed.
TfmMain::~TfmMain() {
    FEatProcessor.reset();
    FEatMemory.reset();
    FFrameBar->DiscardOpenPage();
}

// CustomizeWindowHint with only the title, system menu and close hints leaves the window without
// minimize or maximize buttons.
void TfmMain::BuildWindow() {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Harrowfield Vigilon"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(13);
    setFont(tahoma);
    setFixedSize(ClientWidth, ClientHeight);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    PanelMain = new QWidget(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    windowLayout->addWidget(PanelMain);
    auto* panelLayout = new QVBoxLayout(PanelMain);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    pgMain = new QTabWidget(PanelMain);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    panelLayout->addWidget(pgMain);
    tsSettings = BuildSettingsTab();
    pgMain->addTab(tsSettings, QStringLiteral("&Settings"));
    tsTest = BuildTestTab();
    pgMain->addTab(tsTest, QStringLiteral("Stress &test"));

    // Centres the window on the primary screen's available area. For example, 1920x1040 at the
    // origin has its centre at (959,519), and the window rect's centre is (281,235), so the window
    // moves to (678,284).
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Every button is a TWrapButton, so long captions wrap. Its click goes through RunHandler with the
// member pointer, so every handler gets the busy guard and the error box.
QPushButton* TfmMain::NewButton(QWidget* AParent, const QString& AObjectName, const QString& AText,
                                void (TfmMain::*AHandler)()) {
    auto* button = new TWrapButton(AText, AParent);
    button->setObjectName(AObjectName);
    connect(button, &QPushButton::clicked, this, [this, AHandler] { RunHandler(AHandler); });
    return button;
}

QWidget* TfmMain::BuildSettingsTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("tsSettings"));
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    auto* panelSettings = new QWidget(tab);
    panelSettings->setObjectName(QStringLiteral("PanelSettings"));
    tabLayout->addWidget(panelSettings);
    auto* settingsLayout = new QVBoxLayout(panelSettings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->setSpacing(0);

    FFrameBar = new TAccordionBar(panelSettings);
    FFrameBar->setObjectName(QStringLiteral("FrameBar"));
    // Count() is read before each AddItem, so the captured indexes are 0 to 3 in table order.
    for (const TFrameBarItem& item : FrameBarItems())
        FFrameBar->AddItem(
            QString::fromLatin1(item.Title),
            [this, index = FFrameBar->Count()](QWidget* parent) {
                return FrameBarItemsCreateFrame(index, parent);
            },
            [this](QWidget* page) { return FrameBarItemsFrameDestroy(page); });
    settingsLayout->addWidget(FFrameBar, 1);

    auto* panelButtons = new QWidget(panelSettings);
    panelButtons->setObjectName(QStringLiteral("PanelButtons"));
    panelButtons->setFixedHeight(ButtonPanelHeight);
    auto* buttonsLayout = new QHBoxLayout(panelButtons);
    buttonsLayout->setContentsMargins(10, 4, 10, 4);
    buttonsLayout->setSpacing(10);
    bbSave = NewButton(panelButtons, QStringLiteral("bbSave"), QStringLiteral("&Save only"),
                       &TfmMain::bbSaveClick);
    bbSaveAndRestart =
        NewButton(panelButtons, QStringLiteral("bbSaveAndRestart"),
                  QStringLiteral("Save and &restart service"), &TfmMain::bbSaveAndRestartClick);
    bbStopStartService = NewButton(panelButtons, QStringLiteral("bbStopStartService"),
                                   StartServiceCaption(), &TfmMain::bbStopStartServiceClick);
    bbRestartService =
        NewButton(panelButtons, QStringLiteral("bbRestartService"),
                  QStringLiteral("R&estart service"), &TfmMain::bbRestartServiceClick);
    // All four buttons are 121x44. The trailing stretch keeps them packed on the left.
    for (QPushButton* button : {bbSave, bbSaveAndRestart, bbStopStartService, bbRestartService}) {
        button->setFixedSize(ServiceButtonWidth, ServiceButtonHeight);
        buttonsLayout->addWidget(button);
    }
    buttonsLayout->addStretch(1);
    settingsLayout->addWidget(panelButtons);
    return tab;
}

// The panel has no layout, so the four 137x41 buttons sit at fixed positions: (24,24), (200,24),
// (24,112) and (200,112).
QWidget* TfmMain::BuildTestTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("tsTest"));
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(tab);
    panel->setObjectName(QStringLiteral("sPanel2"));
    tabLayout->addWidget(panel);
    const auto place = [&](const QString& name, const QString& text, int left, int top,
                           void (TfmMain::*handler)()) {
        QPushButton* button = NewButton(panel, name, text, handler);
        button->setGeometry(left, top, StressButtonWidth, StressButtonHeight);
        return button;
    };
    bbEatMemory = place(QStringLiteral("bbEatMemory"), QStringLiteral("Consume &memory"), 24, 24,
                        &TfmMain::bbEatMemoryClick);
    bbReleaseMemory = place(QStringLiteral("bbReleaseMemory"), QStringLiteral("&Release memory"),
                            200, 24, &TfmMain::bbReleaseMemoryClick);
    bbEatProcessor = place(QStringLiteral("bbEatProcessor"), QStringLiteral("&Consume processor"),
                           24, 112, &TfmMain::bbEatProcessorClick);
    bbReleaseProcessor =
        place(QStringLiteral("bbReleaseProcessor"), QStringLiteral("Re&lease processor"), 200, 112,
              &TfmMain::bbReleaseProcessorClick);
    return tab;
}

// The timer is parented to the loop, so quit goes to this local loop. Events are served until
// then, but the busy panel still refuses input.
void TfmMain::PauseServingEvents(int AMilliseconds) {
    QEventLoop loop;
    QTimer::singleShot(AMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void TfmMain::closeEvent(QCloseEvent* AEvent) {
    // A window that goes away in the middle of a wait would leave the action half done.
    if (FBusy)
        AEvent->ignore();
    else
        QWidget::closeEvent(AEvent);
}

// Refuses a click that arrives from a nested event loop while another handler runs.
void TfmMain::RunHandler(void (TfmMain::*AHandler)()) {
    if (FBusy)
        return;
    QString error;
    {
        // The inner scope ends the busy state before the focus moves and before the error box
        // opens. setFocus has no effect on a widget in the disabled panel, and the box then runs
        // with the window usable again. Only std::exception is turned into a message; other
        // exceptions propagate after the guard has unwound.
        const TBusyWindow busy(PanelMain, FBusy);
        try {
            (this->*AHandler)();
        } catch (const std::exception& exception) {
            error = ExceptionMessage(exception);
        }
    }
    if (FFocusAfterHandler != nullptr && FFocusAfterHandler->isEnabled())
        FFocusAfterHandler->setFocus();
    FFocusAfterHandler = nullptr;
    if (!error.isEmpty())
        TGuiApplication::ReportError(error);
}

// If Load throws, the half-filled page is deleted and the exception is rethrown to the frame bar.
QWidget* TfmMain::FrameBarItemsCreateFrame(int AIndex, QWidget* AParent) {
    QWidget* page = FrameBarItems().at(size_t(AIndex)).Create(AParent);
    try {
        SettingsFrameOf(page)->Load(*FOptions);
    } catch (...) {
        delete page;
        throw;
    }
    return page;
}

// Saves only into the store; the file is written only by SaveSettings.
bool TfmMain::FrameBarItemsFrameDestroy(QWidget* APage) {
    SettingsFrameOf(APage)->Save(*FOptions);
    return true;
}

// The global qualifier calls the free functions of the same name; without it these statics would
// call themselves.
void TfmMain::StartService() {
    ::StartService();
}

void TfmMain::StopService() {
    ::StopService();
}

// Page returns null for items without a page, and those keys keep the values they were loaded
// with, so only pages that exist are saved before the file is written.
void TfmMain::SaveSettings() {
    for (int index = 0; index < FFrameBar->Count(); ++index)
        if (QWidget* page = FFrameBar->Page(index))
            SettingsFrameOf(page)->Save(*FOptions);
    FOptions->UpdateFile();
}

void TfmMain::RestartService() {
    StopService();
    StartService();
}

// Save stays enabled even without the service. When the service cannot be reached, the other three
// buttons are disabled. A running service shows Stop and enables both restarts. Any other state
// shows Start, with the restart buttons disabled.
void TfmMain::UpdateServiceButtons() {
    TNTServiceControlManager& manager = ServiceControlManager();
    bbSave->setEnabled(true);
    if (!manager.IsServiceAccessible(VigilonServiceName)) {
        for (QPushButton* button : {bbSaveAndRestart, bbStopStartService, bbRestartService})
            button->setEnabled(false);
        return;
    }
    const bool running = manager.GetServiceState(VigilonServiceName) == SERVICE_RUNNING;
    bbStopStartService->setEnabled(true);
    bbStopStartService->setText(running ? StopServiceCaption() : StartServiceCaption());
    bbSaveAndRestart->setEnabled(running);
    bbRestartService->setEnabled(running);
}

void TfmMain::UpdateStressButtons() {
    bbEatMemory->setEnabled(!FEatMemory);
    bbReleaseMemory->setEnabled(bool(FEatMemory));
    bbEatProcessor->setEnabled(!FEatProcessor);
    bbReleaseProcessor->setEnabled(bool(FEatProcessor));
}

void TfmMain::bbSaveClick() {
    SaveSettings();
    UpdateServiceButtons();
}

void TfmMain::bbSaveAndRestartClick() {
    SaveSettings();
    RestartService();
    UpdateServiceButtons();
}

// Only the running and stopped states act; a pending state just refreshes the buttons.
void TfmMain::bbStopStartServiceClick() {
    TNTServiceControlManager& manager = ServiceControlManager();
    if (manager.IsServiceAccessible(VigilonServiceName)) {
        const quint32 state = manager.GetServiceState(VigilonServiceName);
        if (state == SERVICE_RUNNING)
            manager.StopService(VigilonServiceName, false);
        else if (state == SERVICE_STOPPED)
            manager.StartService(VigilonServiceName);
    }
    UpdateServiceButtons();
}

void TfmMain::bbRestartServiceClick() {
    RestartService();
    UpdateServiceButtons();
}

// The object is created and the buttons are refreshed before Consume, so paints during consumption
// already show Release. The block size depends on whether the lock-memory privilege could be
// enabled.
void TfmMain::bbEatMemoryClick() {
    FEatMemory = std::make_unique<TMemoryBlocks>();
    UpdateStressButtons();
    TMemoryBlocks::TConsumeOptions options;
    options.BlockSize = EnableLockMemoryPrivilege() ? LargeStressBlockSize : SmallStressBlockSize;
    QElapsedTimer sincePaint;
    sincePaint.start();
    // Runs the event loop at most about every 50 ms. With a callback every 10 ms, events are
    // served on roughly every fifth call.
    options.Progress = [&sincePaint] {
        if (sincePaint.elapsed() >= PaintIntervalMs) {
            QCoreApplication::processEvents();
            sincePaint.restart();
        }
    };
    FEatMemory->Consume(options);
    UpdateStressButtons();
}

void TfmMain::bbReleaseMemoryClick() {
    if (FEatMemory)
        FEatMemory->Release();
    FEatMemory.reset();
    UpdateStressButtons();
}

void TfmMain::bbEatProcessorClick() {
    // Ends any running threads first, so two sets of threads never run at once.
    FEatProcessor.reset();
    Skins::SetSkinsActive(false);
    // UpdateStressButtons disables this button, so the focus is handed to Release once RunHandler
    // ends the busy state.
    FFocusAfterHandler = bbReleaseProcessor;
    FEatProcessor = std::make_unique<TEatProcessorThreads>();
    UpdateStressButtons();
}

void TfmMain::bbReleaseProcessorClick() {
    FEatProcessor.reset();
    Skins::SetSkinsActive(true);
    UpdateStressButtons();
}

// The configuration client's window: the settings pages in a frame bar, the buttons that save
// the service settings file and start, stop and restart the service, and the stress test.
//
// Long actions (the service waits, taking memory) run with the window's input blocked and a
// busy cursor while the event loop goes on, so the window keeps painting; no second action can
// start on top of a running one.
#pragma once

#include "settings/MemIniFile.h"

#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;
class QTabWidget;
class TAccordionBar;
class TEatProcessorThreads;
class TMemoryBlocks;

class TfmMain : public QWidget {
    Q_OBJECT
public:
    // Reads the service settings file into the store (raises when the file exists but cannot be
    // read), switches the skins on, opens the first settings page and shows the service and
    // stress buttons as they stand. Needs the service manager to be reachable.
    explicit TfmMain(const QString& ASettingsFileName, QWidget* AParent = nullptr);
    // Stops the busy threads and gives the memory blocks back; open pages are not saved and the
    // file is not written.
    ~TfmMain() override;

    // Starting and stopping the service with the waits; nothing when it is not installed.
    static void StartService();
    static void StopService();

    // Saves every open page into the store, then writes the file.
    void SaveSettings();
    // Stops the service, then starts it, each with its wait.
    void RestartService();
    void UpdateServiceButtons();
    void UpdateStressButtons();

    TMemIniFile& Options() { return *FOptions; }
    TAccordionBar* FrameBar() const { return FFrameBar; }
    bool Busy() const { return FBusy; }
    const TMemoryBlocks* EatMemory() const { return FEatMemory.get(); }
    const TEatProcessorThreads* EatProcessor() const { return FEatProcessor.get(); }

    // Pauses of the service waits: an event loop that runs for the time given, so that the
    // window keeps painting.
    static void PauseServingEvents(int AMilliseconds);

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void BuildWindow();
    QWidget* BuildSettingsTab();
    QWidget* BuildTestTab();
    QPushButton* NewButton(QWidget* AParent, const QString& AObjectName, const QString& AText,
                           void (TfmMain::*AHandler)());

    // The frame bar asks for the page of an item, and hands it back before it destroys it.
    QWidget* FrameBarItemsCreateFrame(int AIndex, QWidget* AParent);
    bool FrameBarItemsFrameDestroy(QWidget* APage);

    // Runs a button's handler with the window busy; an error is shown in the error box.
    void RunHandler(void (TfmMain::*AHandler)());

    void bbSaveClick();
    void bbSaveAndRestartClick();
    void bbStopStartServiceClick();
    void bbRestartServiceClick();
    void bbEatMemoryClick();
    void bbReleaseMemoryClick();
    void bbEatProcessorClick();
    void bbReleaseProcessorClick();

    std::unique_ptr<TMemIniFile> FOptions;
    std::unique_ptr<TMemoryBlocks> FEatMemory;
    std::unique_ptr<TEatProcessorThreads> FEatProcessor;
    bool FBusy = false;
    // Where the focus goes once a handler has ended (the focus cannot move while the window is
    // busy).
    QWidget* FFocusAfterHandler = nullptr;

    QWidget* PanelMain = nullptr;
    QTabWidget* pgMain = nullptr;
    QWidget* tsSettings = nullptr;
    QWidget* tsTest = nullptr;
    TAccordionBar* FFrameBar = nullptr;
    QPushButton* bbSave = nullptr;
    QPushButton* bbSaveAndRestart = nullptr;
    QPushButton* bbStopStartService = nullptr;
    QPushButton* bbRestartService = nullptr;
    QPushButton* bbEatMemory = nullptr;
    QPushButton* bbReleaseMemory = nullptr;
    QPushButton* bbEatProcessor = nullptr;
    QPushButton* bbReleaseProcessor = nullptr;
};

// The configuration window against the stand-in systemd manager on a private bus: service
// buttons, saving through the pages, the waits that keep the window served, and the stress test.
#include "client/ui/MainForm.h"
#include "client/core/NTServiceControl.h"
#include "client/core/ServiceCommands.h"
#include "client/core/StressTest.h"
#include "client_core/PrivateSystemBus.h"
#include "common/Errors.h"
#include "common/LibraryStartup.h"
#include "common/ui/AccordionBar.h"
#include "common/ui/GuiApplication.h"
#include "common/ui/Skins.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

const QString Vigilon = QStringLiteral("Vigilon.service");

// A window on a settings file in a temporary folder, with the Vigilon unit of the stand-in set
// up as the test asks (none at all for a service that is not installed). Error boxes are
// recorded instead of shown.
class MainFormTest : public ::testing::Test {
protected:
    // The temporary folder becomes the current folder so that relative files land in it, and error
    // boxes go into Errors so tests can count them.
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        PreviousFolder = QDir::currentPath();
        QDir::setCurrent(Folder.path());
        TGuiApplication::SetErrorHandler([this](const QString& message) { Errors << message; });
    }
    // The window goes before the bus it talks to; only then are the handler cleared and the
    // previous folder restored.
    void TearDown() override {
        Window.reset();
        Bus.reset();
        TGuiApplication::SetErrorHandler(nullptr);
        QDir::setCurrent(PreviousFolder);
    }

    // AStandInSettings: the unit's [X-StandIn] lines; none: no Vigilon unit.
    void StartBus(const std::optional<QString>& AStandInSettings) {
        // An empty map gives a bus without a Vigilon unit, which the window shows as a service
        // that is not installed.
        QMap<QString, QString> units;
        if (AStandInSettings)
            units.insert(Vigilon, StandInUnitFile(QStringLiteral("Vigilon"), *AStandInSettings));
        Bus = std::make_unique<PrivateSystemBus>(units);
    }
    void OpenWindow(const QString& AFileName = QString()) {
        // An empty name means the default settings file in the temporary folder.
        Window = std::make_unique<TfmMain>(AFileName.isEmpty() ? FilePath() : AFileName);
        Window->show();
    }

    QString FilePath() const { return Folder.filePath(QStringLiteral("HarrowfieldVigilon.ini")); }
    QByteArray FileBytes(const QString& APath = QString()) const {
        QFile file(APath.isEmpty() ? FilePath() : APath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A missing control is reported as a test failure naming it, but the null pointer is still
    // returned to the caller.
    template <typename T = QPushButton> T* Find(const char* AName) const {
        T* control = Window->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }
    void Click(const char* AName) { QTest::mouseClick(Find(AName), Qt::LeftButton); }
    // Clicking a title button of the accordion opens that page; index 0 is the Behaviour page and
    // index 3 holds editPort.
    void OpenItem(int AIndex) {
        QTest::mouseClick(Window->FrameBar()->TitleButton(AIndex), Qt::LeftButton);
    }
    quint32 ServiceState() const {
        return ServiceControlManager().GetServiceState(VigilonServiceName);
    }

    // The window's translatable captions need the library's neutral language.
    TCommonLibraryLifetime Library;
    QTemporaryDir Folder;
    QString PreviousFolder;
    QStringList Errors;
    std::unique_ptr<PrivateSystemBus> Bus;
    std::unique_ptr<TfmMain> Window;
};

// Each row gives a unit state and the expected buttons: a running service offers stop and restart,
// a stopped or stopping one offers start only, and an absent unit disables both while Save stays
// enabled.
TEST_F(MainFormTest, ServiceButtonsShowTheStateAsOfTheWindowsLastAction) {
    struct Case {
        const char* Name;
        std::optional<QString> Unit;
        QString Caption; // empty: as designed
        bool StopStart;
        bool RestartButtons;
    };
    const Case cases[] = {
        {"running", QStringLiteral("ActiveState=active"), "S&top service", true, true},
        {"stopped", QStringLiteral("ActiveState=inactive"), "S&tart service", true, false},
        {"stop pending", QStringLiteral("ActiveState=deactivating"), "S&tart service", true, false},
        {"not installed", std::nullopt, QString(), false, false},
    };
    // Every case builds its own bus and window and destroys both at its end, so the next StartBus
    // starts from nothing.
    for (const Case& c : cases) {
        StartBus(c.Unit);
        OpenWindow();
        EXPECT_TRUE(Find("bbSave")->isEnabled()) << c.Name;
        EXPECT_EQ(Find("bbStopStartService")->isEnabled(), c.StopStart) << c.Name;
        EXPECT_EQ(Find("bbSaveAndRestart")->isEnabled(), c.RestartButtons) << c.Name;
        EXPECT_EQ(Find("bbRestartService")->isEnabled(), c.RestartButtons) << c.Name;
        if (!c.Caption.isEmpty()) {
            EXPECT_EQ(Find("bbStopStartService")->text(), c.Caption) << c.Name;
        }
        Window.reset();
        Bus.reset();
    }
}

TEST_F(MainFormTest, StopStartButtonStopsWithoutWaitingStartsWithPollingAndLeavesPendingAlone) {
    StartBus(QStringLiteral("ActiveState=active\nDeactivatingMs=1500\nActivatingMs=300"));
    OpenWindow();
    Click("bbStopStartService");
    // Asked to stop, not waited for: the service is still stopping.
    EXPECT_EQ(ServiceState(), SERVICE_STOP_PENDING);
    EXPECT_EQ(Find("bbStopStartService")->text(), QStringLiteral("S&tart service"));
    EXPECT_FALSE(Find("bbRestartService")->isEnabled());

    Click("bbStopStartService"); // stop pending: only the buttons are refreshed
    EXPECT_EQ(ServiceState(), SERVICE_STOP_PENDING);

    // Waits, serving events, up to 5000 ms for the 1500 ms deactivation to end before the start is
    // tried.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceState(), SERVICE_STOPPED, 5000);
    Click("bbStopStartService");
    // The state is read right after the click returns, so it only shows running if the start
    // waited for it.
    EXPECT_EQ(ServiceState(), SERVICE_RUNNING) << "the start polls until the service runs";
    EXPECT_EQ(Find("bbStopStartService")->text(), QStringLiteral("S&top service"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(MainFormTest, RestartButtonStopsAndStartsTheService) {
    StartBus(QStringLiteral("ActiveState=active\nDeactivatingMs=400\nActivatingMs=400"));
    OpenWindow();
    // A 20 ms timer samples the state while the restart click runs; it can only fire because the
    // service wait serves the event loop, and only changes are appended, so each state appears
    // once.
    QStringList states;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString state = QString::number(ServiceState());
        if (states.isEmpty() || states.last() != state)
            states << state;
    });
    watch.start(20);
    Click("bbRestartService");
    watch.stop();
    // The numbers are the Win32 service states named in the message, in the order a restart passes
    // them.
    EXPECT_EQ(states, QStringList({"3", "1", "2", "4"}))
        << "stop pending, stopped, start pending, running";
    EXPECT_TRUE(Find("bbRestartService")->isEnabled());
}

TEST_F(MainFormTest, SaveAndRestartWritesTheFileBeforeTheServiceStartsAgain) {
    // The service copies the settings file it finds at its start, then runs until stopped.
    const QString seen = Folder.filePath(QStringLiteral("seen-at-start.ini"));
    Bus = std::make_unique<PrivateSystemBus>(QMap<QString, QString>{
        {Vigilon, QStringLiteral("[Unit]\nDescription=Vigilon\n[Service]\nExecStart=/bin/sh -c "
                                 "\"cp %1 %2; exec sleep 600\"\n[X-StandIn]\nSpawn=yes\n")
                      .arg(FilePath(), seen)}});
    // The service is started before the window opens, so the window sees it running and enables
    // Save and Restart.
    StartServiceAndWait(ServiceControlManager(), VigilonServiceName);
    ASSERT_EQ(ServiceState(), SERVICE_RUNNING);
    OpenWindow();
    Find<QCheckBox>("cbDisableShutdown")->setChecked(true);
    Click("bbSaveAndRestart");
    EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
    // The copy is taken at the new start, so its contents prove the file had been written before
    // the restart.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(seen); }, 5000));
    // Only the Behaviour page was opened, so its section is all the file holds.
    EXPECT_EQ(FileBytes(seen), QByteArray("[Behaviour]\nDisableShutdown=True\n\n"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// The port is set on page 3, whose spin box is destroyed when page 0 opens, yet the value 4000
// must still reach the file.
TEST_F(MainFormTest, AValueChangedOnAClosedPageIsKeptAndSaved) {
    StartBus(std::nullopt);
    OpenWindow();
    EXPECT_EQ(Window->FrameBar()->OpenIndex(), 0) << "the window opens on \"&Behaviour\"";
    OpenItem(3);
    Find<QSpinBox>("editPort")->setValue(4000);
    OpenItem(0);
    EXPECT_EQ(Window->findChild<QSpinBox*>(QStringLiteral("editPort")), nullptr);
    Find<QCheckBox>("cbDisableShutdown")->setChecked(true);
    Click("bbSave");
    const QString text = QString::fromLocal8Bit(FileBytes());
    EXPECT_TRUE(text.contains(QStringLiteral("Port=4000\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[Behaviour]\nDisableShutdown=True\n")));
    // The memory pages were never opened, so their section must not appear at all.
    EXPECT_FALSE(text.contains(QStringLiteral("[Memory]"))) << "pages never opened write nothing";
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // The current user's bits, which Qt reports apart from the owner's, are masked out; what
    // remains must be read and write for the owner only.
    EXPECT_EQ(QFile::permissions(FilePath()) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly)
        << "the file holds the remote password";
    EXPECT_TRUE(Errors.isEmpty());
}

// FF FE is the UTF-16 little-endian byte order mark, followed by the text's raw UTF-16 units with
// CRLF line ends.
TEST_F(MainFormTest, AUtf16FileIsWrittenBackAsUtf16) {
    QFile file(FilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xFF\xFE", 2));
    const QString text = QStringLiteral("[Behaviour]\r\nDisableShutdown=True\r\n");
    file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    file.close();
    StartBus(std::nullopt);
    OpenWindow();
    EXPECT_TRUE(Find<QCheckBox>("cbDisableShutdown")->isChecked());
    Click("bbSave");
    const QByteArray bytes = FileBytes();
    // Saving must keep the mark and the encoding; the rest is decoded two bytes per unit, with
    // lines now ending in LF and a blank line after the section.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString written = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_EQ(written, QStringLiteral("[Behaviour]\nDisableShutdown=True\n\n"));
}

// The file lies in a folder that does not exist yet, so the first save fails; once the folder is
// made, a plain save must write the value kept from before.
TEST_F(MainFormTest, AFailedSaveIsReportedWithThePathAndTheValuesStayForTheNextSave) {
    StartBus(QStringLiteral("ActiveState=active"));
    const QString folder = Folder.filePath(QStringLiteral("not-yet"));
    const QString path = QDir(folder).filePath(QStringLiteral("HarrowfieldVigilon.ini"));
    OpenWindow(path);
    Find<QCheckBox>("cbDisableShutdown")->setChecked(true);
    Click("bbSaveAndRestart");
    // Exactly one error, naming the path, must be recorded, and the window must not stay busy.
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors.first().contains(path)) << Errors.first().toStdString();
    EXPECT_FALSE(Window->Busy());
    EXPECT_TRUE(Find("bbSave")->isEnabled()) << "the window goes on";

    ASSERT_TRUE(QDir().mkpath(folder));
    Click("bbSave");
    // No new error is added by the second save.
    EXPECT_EQ(Errors.size(), 1);
    EXPECT_EQ(FileBytes(path), QByteArray("[Behaviour]\nDisableShutdown=True\n\n"));
}

// A folder with the settings file's name makes reading fail, and opening the window must throw
// with the path rather than start on empty settings.
TEST_F(MainFormTest, ASettingsFileThatCannotBeReadStopsTheWindowWithItsPath) {
    StartBus(std::nullopt);
    ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("HarrowfieldVigilon.ini")));
    try {
        OpenWindow();
        FAIL() << "a folder in place of the file was read as empty settings";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.Message().contains(FilePath())) << error.Message().toStdString();
    }
}

TEST_F(MainFormTest, TheWindowIsServedButTakesNoInputDuringAServiceWait) {
    StartBus(QStringLiteral("ActiveState=inactive\nActivatingMs=1200"));
    OpenWindow();
    bool sawBusy = false;
    bool panelEnabled = true;
    QTimer::singleShot(300, [&] {
        sawBusy = Window->Busy();
        panelEnabled = Find<QWidget>("PanelMain")->isEnabled();
        // With no override cursor the comparison uses the arrow cursor, so the check fails instead
        // of reading a null pointer.
        EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                 : Qt::ArrowCursor,
                  Qt::WaitCursor);
        // A second action on top of the running one does nothing.
        Click("bbSave");
    });
    Click("bbStopStartService");
    EXPECT_TRUE(sawBusy) << "the event loop ran during the wait";
    EXPECT_FALSE(panelEnabled);
    // The Save clicked during the wait must not have run, so no settings file may exist.
    EXPECT_FALSE(QFile::exists(FilePath())) << "the save clicked during the wait ran";
    EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
    EXPECT_TRUE(Find<QWidget>("PanelMain")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Eating the processor starts 64 threads, turns skins off and moves focus to the release button;
// releasing must end the threads within 3000 ms and restore skins and buttons.
TEST_F(MainFormTest, ProcessorStressRunsSixtyFourThreadsWithoutSkinsAndEndsOnRelease) {
    StartBus(std::nullopt);
    OpenWindow();
    EXPECT_FALSE(Find("bbReleaseProcessor")->isEnabled());
    Click("bbEatProcessor");
    ASSERT_NE(Window->EatProcessor(), nullptr);
    EXPECT_EQ(Window->EatProcessor()->Count(), 64u);
    EXPECT_FALSE(Skins::SkinsActive());
    EXPECT_FALSE(Find("bbEatProcessor")->isEnabled());
    EXPECT_EQ(Window->focusWidget(), Find("bbReleaseProcessor"));

    QElapsedTimer elapsed;
    elapsed.start();
    Click("bbReleaseProcessor");
    EXPECT_LT(elapsed.elapsed(), 3000);
    EXPECT_EQ(Window->EatProcessor(), nullptr);
    EXPECT_TRUE(Skins::SkinsActive());
    EXPECT_TRUE(Find("bbEatProcessor")->isEnabled());
    EXPECT_FALSE(Find("bbReleaseProcessor")->isEnabled());
}

} // namespace

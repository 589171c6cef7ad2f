// One monitor per settings file: second starts, --hide and --show reach the running window, a
// crashed monitor blocks nothing, and the console modes take no part in it. The program runs
// for real (offscreen); where the window's state matters, the test process holds the window.
#include "remote_ui/WindowTestSupport.h"
#include "remoteclient/core/MonitorInstance.h"
#include "remoteclient/ui/RemoteClientMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

QString Program() {
    return QStringLiteral(VIGILON_BINARY_DIR "/remoteclient/app/VigilonRemoteClient");
}

struct TRun {
    int ExitCode = -1;
    QString Err;
    QString Out;
};

// Runs the program to its end while this process's event loop goes on (the window in this
// process must be able to answer it).
TRun RunProgram(const QStringList& AArguments) {
    QProcess process;
    process.start(Program(), AArguments);
    TRun run;
    if (!WaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.ExitCode = process.exitCode();
    run.Err = QString::fromUtf8(process.readAllStandardError());
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

class SingleMonitorTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString SettingsPath = Dir.filePath("Settings.xml");
    TSwitchableServer Servers;
};

TEST_F(SingleMonitorTest, SecondStartsAndCommandsReachTheRunningWindow) {
    WriteSettings(SettingsPath, {{Servers.URL("a")}});
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = SettingsPath;
    TfmRemoteClientMain window(options);
    TMonitorInstance instance(SettingsPath);
    ASSERT_EQ(instance.Claim(TMonitorInstance::TCommand::Show),
              TMonitorInstance::TClaim::Listening);
    QObject::connect(&instance, &TMonitorInstance::CommandReceived, &window,
                     [&window](TMonitorInstance::TCommand ACommand) {
                         if (ACommand == TMonitorInstance::TCommand::Hide)
                             window.PostHideToTray();
                         else if (ACommand == TMonitorInstance::TCommand::Show)
                             window.PostRestoreFromTray();
                     });
    window.Start();
    ASSERT_TRUE(WaitFor([&] { return window.isVisible(); }));

    // A hidden start (as autostart does it) hands over without popping the window up.
    window.hide();
    TRun run = RunProgram({"--settings", SettingsPath, "Hide", "TRUE"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());

    // A plain start restores the running window and ends.
    run = RunProgram({"--settings", SettingsPath});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(WaitFor([&] { return window.isVisible(); }, 5000));

    // --hide reaches it; without a tray (offscreen) the window stays shown, as it must.
    QSignalSpy commands(&instance, &TMonitorInstance::CommandReceived);
    run = RunProgram({"--hide", "--settings", SettingsPath});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0][0].value<TMonitorInstance::TCommand>(), TMonitorInstance::TCommand::Hide);
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());

    // A command that arrives while a dialog is open leaves the dialog open and brings it along.
    window.hide();
    bool dialogStayed = false;
    AnswerNextModal([&](QWidget* ABox) {
        const TRun show = RunProgram({"--show", "--settings", SettingsPath});
        EXPECT_EQ(show.ExitCode, 0);
        EXPECT_TRUE(WaitFor([&] { return window.isVisible(); }, 5000));
        dialogStayed = ABox->isVisible();
        qobject_cast<QMessageBox*>(ABox)->accept();
    });
    QMessageBox::information(&window, QStringLiteral("Question"), QStringLiteral("Open"));
    EXPECT_TRUE(dialogStayed);

    // The console modes neither take nor check the lock.
    run = RunProgram({"--check-once", "--settings", SettingsPath});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(Servers.URL("a")));
}

TEST_F(SingleMonitorTest, ACrashedMonitorBlocksNothing) {
    WriteSettings(SettingsPath, {});
    const TRun none = RunProgram({"--show", "--settings", SettingsPath});
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_EQ(none.Err.count(QLatin1Char('\n')), 1) << none.Err.toStdString();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QProcess monitor;
        monitor.start(Program(), {"--settings", SettingsPath});
        ASSERT_TRUE(monitor.waitForStarted());
        EXPECT_TRUE(WaitFor(
            [&] {
                return RunProgram({"--show", "--settings", SettingsPath}).ExitCode == 0;
            },
            30000));
        // A second window on the same file hands over and ends; the first one runs on.
        EXPECT_EQ(RunProgram({"--settings", SettingsPath}).ExitCode, 0);
        EXPECT_EQ(monitor.state(), QProcess::Running);
        // Killed without a chance to clean up: its socket and lock stay behind.
        ::kill(pid_t(monitor.processId()), SIGKILL);
        monitor.waitForFinished();
        EXPECT_EQ(RunProgram({"--hide", "--settings", SettingsPath}).ExitCode, 1);
    }
}

// The settings are read on a thread of their own while the window starts; a file large enough
// that the reading outlasts the window's start still leaves the program's own main thread as
// Qt's main thread (or the application and its windows would belong to the reading thread).
TEST_F(SingleMonitorTest, TheWindowStartsOnTheMainThreadWhileItsSettingsAreRead) {
    std::vector<TItemSpec> servers;
    for (int i = 0; i < 10000; ++i)
        servers.push_back({QStringLiteral("http://127.0.0.1:9/%1").arg(i)});
    WriteSettings(SettingsPath, servers);
    QProcess monitor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Ends the program at its first paint, with the rows it painted.
    environment.insert(QStringLiteral("VIGILON_BENCH_FIRST_PAINT"), QStringLiteral("1"));
    monitor.setProcessEnvironment(environment);
    monitor.start(Program(), {"--settings", SettingsPath});
    ASSERT_TRUE(monitor.waitForFinished(60000));
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_TRUE(monitor.readAllStandardOutput().startsWith("first-paint rows=10000 "));
    EXPECT_FALSE(monitor.readAllStandardError().contains("not created in the main() thread"));
}

} // namespace

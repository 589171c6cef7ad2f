/*
 * Tests the client's service switches and its start and stop waits against the private bus, and
 * runs the built VigilonClient program end to end. Each test creates a PrivateSystemBus before any
 * manager, so the code under test connects to that bus.
 */
#include "client/core/ServiceCommands.h"
#include "client_core/PrivateSystemBus.h"
#include "client_core/ServiceTestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <gtest/gtest.h>

// Only arguments after the program path are switches. They need the leading slash, match in any
// letter case, and Start wins when both are given.
TEST(ServiceCommands, ServiceSwitchIgnoresLetterCaseAndPrefersStart) {
    const std::vector<std::pair<QStringList, TServiceSwitch>> cases = {
        {{"VigilonClient"}, TServiceSwitch::None},
        {{"VigilonClient", "/StartService"}, TServiceSwitch::Start},
        {{"VigilonClient", "/stopservice"}, TServiceSwitch::Stop},
        {{"VigilonClient", "/STOPSERVICE", "/startService"}, TServiceSwitch::Start},
        {{"VigilonClient", "StartService", "/Stop"}, TServiceSwitch::None},
        {{"/StartService"}, TServiceSwitch::None}, // the program path is no switch
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(ServiceSwitchOf(arguments), expected) << arguments.join(' ').toStdString();
}

TEST(ServiceCommands, WaitsReadTheStateUntilReachedWithoutATimeOutError) {
    PrivateSystemBus bus(
        {{QStringLiteral("Slow.service"),
          StandInUnitFile("never gets there", QStringLiteral("ActivatingMs=600000"))},
         {QStringLiteral("Vigilon.service"),
          StandInUnitFile("Vigilon", QStringLiteral("ActivatingMs=300\nDeactivatingMs=300"))}});
    TNTServiceControlManager manager;
    PauseRecorder recorder(manager, false);
    // The unit never leaves "activating". The wait returns after its own 60 readings without
    // raising a time-out.
    StartServiceAndWait(manager, QStringLiteral("Slow"));
    // The manager's 50 readings, then 60 more of the wait: 49 + 59 pauses of 500 ms.
    EXPECT_EQ(recorder.Pauses, std::vector<int>(49 + 59, 500));

    PauseRecorder sleeping(manager, true);
    StartServiceAndWait(manager, VigilonServiceName);
    EXPECT_EQ(manager.GetServiceState(VigilonServiceName), SERVICE_RUNNING);
    StopServiceAndWait(manager, VigilonServiceName);
    EXPECT_EQ(manager.GetServiceState(VigilonServiceName), SERVICE_STOPPED);
    EXPECT_FALSE(sleeping.Pauses.empty()) << "the stop passed through deactivating";
}

// The argument-less StartService and StopService pass silently when the unit is missing, while
// StartServiceAndWait raises ENOENT.
TEST(ServiceCommands, WindowCommandsLeaveAMissingServiceAlone) {
    PrivateSystemBus bus;
    EXPECT_NO_THROW(StartService());
    EXPECT_NO_THROW(StopService());
    EXPECT_EQ(ErrorCodeOf([] { StartServiceAndWait(ServiceControlManager(), VigilonServiceName); }),
              ENOENT);
}

// VigilonClient run as a program against the private bus.
TEST(ServiceCommands, VigilonClientSwitchesEndToEnd) {
    const QString program =
        PrivateSystemBus::BuiltProgram(QStringLiteral("client/app/VigilonClient"));
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "VigilonClient is not built (VIGILON_BUILD_UI=OFF)";
    struct Case {
        const char* Name;
        QString StandInSettings; // empty: no Vigilon unit at all
        QStringList Arguments;
        int ExitCode;
        QString ErrorText;
        quint32 FinalState;
    };
    const QString slowStart = QStringLiteral("ActivatingMs=300");
    const QString running = QStringLiteral("ActiveState=active\nDeactivatingMs=300");
    const QString refusing = QStringLiteral("Refuse=yes");
    const Case cases[] = {
        {"start", slowStart, {"/StartService"}, 0, "", SERVICE_RUNNING},
        {"stop in lower case", running, {"/stopservice"}, 0, "", SERVICE_STOPPED},
        {"both: start wins", slowStart, {"/STOPSERVICE", "/StartService"}, 0, "", SERVICE_RUNNING},
        {"refused start",
         refusing,
         {"/StartService"},
         1,
         "Win32 error code 13 message \"Access denied\" occured\n",
         SERVICE_STOPPED},
        {"missing service",
         QString(),
         {"/StopService"},
         1,
         "Win32 error code 2 message \"Unit Vigilon.service not found.\" occured\n",
         0},
    };
    // Each case gets its own bus. The client inherits DBUS_SYSTEM_BUS_ADDRESS because QProcess
    // passes on the environment by default. A FinalState of 0 skips the state check, since reading
    // a missing unit would raise.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QMap<QString, QString> units;
        if (!c.StandInSettings.isEmpty())
            units.insert(QStringLiteral("Vigilon.service"),
                         StandInUnitFile("Vigilon", c.StandInSettings));
        PrivateSystemBus bus(units);
        QProcess client;
        client.start(program, c.Arguments);
        // 90 s covers the client's slowest path, polling until its waits end.
        ASSERT_TRUE(client.waitForFinished(90000));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), c.ExitCode);
        EXPECT_EQ(QString::fromLocal8Bit(client.readAllStandardError()), c.ErrorText);
        if (c.FinalState != 0) {
            EXPECT_EQ(TNTServiceControlManager().GetServiceState(VigilonServiceName), c.FinalState);
        }
    }
}

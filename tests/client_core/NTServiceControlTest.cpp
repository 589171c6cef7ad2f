/*
 * Tests TNTServiceControlManager against a private D-Bus system bus from PrivateSystemBus, on
 * which standin_systemd answers manager calls for the unit files each test writes. Each test
 * creates its bus before the manager, so DBUS_SYSTEM_BUS_ADDRESS already names that bus when the
 * manager connects. A unit's behaviour is set by its [X-StandIn] lines, such as ActiveState,
 * ActivatingMs, DeactivatingMs, Refuse and FailLoadUnit. Failures arrive as ELastWin32Error
 * carrying an errno value, which ErrorCodeOf returns; 0 means nothing was raised. PauseRecorder
 * collects the pause lengths the manager asks for while it polls a unit's state.
 */
#include "client/core/SystemdTypes.h"
#include "client_core/PrivateSystemBus.h"
#include "client_core/ServiceTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

// An unreadable or missing file yields an empty string, so a missing file fails the comparison
// instead of throwing.
QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The enablement state the stand-in reports for a unit file, asked over the bus directly.
QString UnitFileState(const QString& unitName) {
    // A separately named connection queries the bus without going through the manager under test.
    // The disconnect at the end frees the name "test-probe" for the next call.
    QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("test-probe"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("ListUnitFiles"));
    const QDBusMessage reply = bus.call(call);
    QString state;
    // Matching on "/" plus the name stops "XVigilon.service" from matching "Vigilon.service". If
    // nothing matches, the state stays empty; if several entries match, the last one wins.
    for (const SystemdUnitFileEntry& entry :
         qdbus_cast<SystemdUnitFileList>(reply.arguments().value(0)))
        if (entry.Path.endsWith(u'/' + unitName))
            state = entry.State;
    QDBusConnection::disconnectFromBus(QStringLiteral("test-probe"));
    return state;
}

} // namespace

// Each failure has its own errno: a bus with no manager gives EHOSTUNREACH, a bus socket that does
// not exist gives ENOENT, and naming another host gives EOPNOTSUPP.
TEST(NTServiceControlManager, CreateFailsWhenTheManagerCannotBeReached) {
    {
        PrivateSystemBus busWithoutManager({}, false);
        EXPECT_EQ(ErrorCodeOf([] { TNTServiceControlManager manager; }), EHOSTUNREACH);
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vigilon-test-bus");
    try {
        TNTServiceControlManager manager;
        ADD_FAILURE() << "no error without a bus";
    } catch (const ELastWin32Error& error) {
        EXPECT_EQ(error.ErrorCode(), ENOENT);
        // ENOENT is 2 on Linux, and the message reports that number in Win32-style wording.
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Win32 error code 2 message \"")))
            << error.Message().toStdString();
    }
    // The address is cleared before the next bus is made, so that bus's destructor restores
    // "unset" and not the nonexistent path.
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    PrivateSystemBus bus;
    EXPECT_EQ(ErrorCodeOf([] { TNTServiceControlManager manager(QStringLiteral("other-host")); }),
              EOPNOTSUPP);
    EXPECT_EQ(ErrorCodeOf([] { TNTServiceControlManager manager; }), 0);
}

// Both "Vigilon" and "Vigilon.service" resolve, so the ".service" suffix is optional. A Loaded=no
// unit still counts because its file exists. With the manager gone the answer becomes false
// instead of an exception.
TEST(NTServiceControlManager, IsServiceAccessibleNeverRaises) {
    PrivateSystemBus bus({{QStringLiteral("Vigilon.service"), StandInUnitFile("Vigilon")},
                          {QStringLiteral("Idle.service"),
                           StandInUnitFile("Not loaded yet", QStringLiteral("Loaded=no"))}});
    TNTServiceControlManager manager;
    EXPECT_TRUE(manager.IsServiceAccessible(QStringLiteral("Vigilon")));
    EXPECT_TRUE(manager.IsServiceAccessible(QStringLiteral("Vigilon.service")));
    EXPECT_TRUE(manager.IsServiceAccessible(QStringLiteral("Idle")));
    EXPECT_FALSE(manager.IsServiceAccessible(QStringLiteral("Missing")));
    bus.StopManager();
    EXPECT_FALSE(manager.IsServiceAccessible(QStringLiteral("Vigilon")));
}

TEST(NTServiceControlManager, GetServiceStateReadsTheUnitsActiveStateOverTheBus) {
    // ActiveState texts and the SERVICE_* values they must map to. Any text not listed, such as
    // "some-future-state", gives SERVICE_STATE_UNKNOWN.
    const std::vector<std::pair<QString, quint32>> cases = {
        {QStringLiteral("inactive"), SERVICE_STOPPED},
        {QStringLiteral("activating"), SERVICE_START_PENDING},
        {QStringLiteral("deactivating"), SERVICE_STOP_PENDING},
        {QStringLiteral("active"), SERVICE_RUNNING},
        {QStringLiteral("some-future-state"), SERVICE_STATE_UNKNOWN},
    };
    QMap<QString, QString> units;
    // Units are named after their case index. For example, index 3 writes State3.service with
    // ActiveState=active, and "State3" must read SERVICE_RUNNING.
    for (std::size_t i = 0; i < cases.size(); ++i)
        units.insert(QStringLiteral("State%1.service").arg(i),
                     StandInUnitFile("state", QStringLiteral("ActiveState=") + cases[i].first));
    PrivateSystemBus bus(units);
    TNTServiceControlManager manager;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(manager.GetServiceState(QStringLiteral("State%1").arg(i)), cases[i].second)
            << cases[i].first.toStdString();
}

// The message must match exactly, including the unit-not-found text passed through from the bus
// reply.
TEST(NTServiceControlManager, GetServiceStateOfAMissingServiceRaisesNoSuchUnit) {
    PrivateSystemBus bus;
    TNTServiceControlManager manager;
    try {
        manager.GetServiceState(QStringLiteral("Missing"));
        ADD_FAILURE() << "no error for a missing service";
    } catch (const ELastWin32Error& error) {
        EXPECT_EQ(error.ErrorCode(), ENOENT);
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Win32 error code 2 message \"Unit Missing.service not found.\" "
                                 "occured"));
    }
}

// The unit stays "activating" for 300 ms while the manager pauses 500 ms between readings. So one
// or two readings see "activating", each followed by a pause, and polling stops at the first
// "active".
TEST(NTServiceControlManager, StartServicePassesThroughActivatingAndStopsPollingOnceRunning) {
    PrivateSystemBus bus({{QStringLiteral("Vigilon.service"),
                           StandInUnitFile("Vigilon", QStringLiteral("ActivatingMs=300"))}});
    TNTServiceControlManager manager;
    PauseRecorder recorder(manager, true);
    manager.StartService(QStringLiteral("Vigilon"));
    EXPECT_EQ(manager.GetServiceState(QStringLiteral("Vigilon")), SERVICE_RUNNING);
    // At least one reading saw "activating"; none followed the first reading of "active".
    ASSERT_FALSE(recorder.Pauses.empty());
    EXPECT_LE(recorder.Pauses.size(), 2u);
    for (const int pause : recorder.Pauses)
        EXPECT_EQ(pause, 500);

    recorder.Pauses.clear();
    // Starting a unit that already runs raises nothing and polls once.
    manager.StartService(QStringLiteral("Vigilon"));
    EXPECT_TRUE(recorder.Pauses.empty()) << "a running service is no error and needs no pause";
}

// FailLoadUnit=2 makes the first two readings fail, and each failure is followed by a 250 ms pause
// before the third reading succeeds. Pending readings instead pause 500 ms.
TEST(NTServiceControlManager, StartServicePausesAfterFailedAndPendingReadings) {
    PrivateSystemBus bus(
        {{QStringLiteral("Flaky.service"),
          StandInUnitFile("fails two readings", QStringLiteral("FailLoadUnit=2"))},
         {QStringLiteral("Slow.service"),
          StandInUnitFile("never gets there", QStringLiteral("ActivatingMs=600000"))}});
    TNTServiceControlManager manager;
    PauseRecorder recorder(manager, false);

    manager.StartService(QStringLiteral("Flaky"));
    EXPECT_EQ(recorder.Pauses, (std::vector<int>{250, 250}));

    recorder.Pauses.clear();
    manager.StartService(QStringLiteral("Slow"));
    // 50 readings, all "activating": a pause between each two, no error at the end.
    EXPECT_EQ(recorder.Pauses, std::vector<int>(49, 500));
    // After its 50 readings the manager gives up silently, leaving the unit still starting.
    EXPECT_EQ(manager.GetServiceState(QStringLiteral("Slow")), SERVICE_START_PENDING);
}

// A unit with Refuse=yes gives EACCES; an unknown unit gives ENOENT.
TEST(NTServiceControlManager, StartServiceRaisesForRefusedAndMissingServices) {
    PrivateSystemBus bus({{QStringLiteral("Locked.service"),
                           StandInUnitFile("refuses", QStringLiteral("Refuse=yes"))}});
    TNTServiceControlManager manager;
    EXPECT_EQ(ErrorCodeOf([&] { manager.StartService(QStringLiteral("Locked")); }), EACCES);
    EXPECT_EQ(ErrorCodeOf([&] { manager.StartService(QStringLiteral("Missing")); }), ENOENT);
}

TEST(NTServiceControlManager, StopServiceRaisesOnlyWhenAsked) {
    struct Case {
        const char* Service;
        bool RaiseErrors;
        int ExpectedError;
    };
    // With RaiseErrors false, stopping an already stopped unit (ESRCH) or a refusing one (EACCES)
    // is silent. A missing unit raises ENOENT either way.
    const Case cases[] = {
        {"Running", false, 0},     {"Stopped", false, 0},    {"Stopped", true, ESRCH},
        {"Locked", false, 0},      {"Locked", true, EACCES}, {"Missing", false, ENOENT},
        {"Missing", true, ENOENT},
    };
    PrivateSystemBus bus(
        {{QStringLiteral("Running.service"),
          StandInUnitFile("runs", QStringLiteral("ActiveState=active\nDeactivatingMs=60000"))},
         {QStringLiteral("Stopped.service"), StandInUnitFile("stopped")},
         {QStringLiteral("Locked.service"),
          StandInUnitFile("refuses", QStringLiteral("Refuse=yes\nActiveState=active"))}});
    TNTServiceControlManager manager;
    for (const Case& c : cases)
        EXPECT_EQ(ErrorCodeOf(
                      [&] { manager.StopService(QString::fromLatin1(c.Service), c.RaiseErrors); }),
                  c.ExpectedError)
            << c.Service << " raise=" << c.RaiseErrors;
    // The stop was asked for and not waited for.
    EXPECT_EQ(manager.GetServiceState(QStringLiteral("Running")), SERVICE_STOP_PENDING);
    // The refused stop left this unit running.
    EXPECT_EQ(manager.GetServiceState(QStringLiteral("Locked")), SERVICE_RUNNING);
}

TEST(NTServiceControlManager, RegisterSimpleWin32ServiceWritesEnablesAndReloads) {
    PrivateSystemBus bus;
    TNTServiceControlManager manager;
    // The manager must write into the folder standin_systemd reads, or the new unit would never
    // load.
    manager.SetUnitFileFolder(bus.UnitFolder());

    manager.RegisterSimpleWin32Service(
        QStringLiteral("/opt/vigilon/VigilonService --config x"), QStringLiteral("Vigilon"),
        QStringLiteral("Harrowfield Vigilon 100%"), QString(), QString());
    // "%" in the description is written as "%%", the unit-file escape for a literal percent,
    // because "%" starts a specifier in systemd unit files. The empty user adds no User= line.
    EXPECT_EQ(ReadText(bus.UnitFilePath(QStringLiteral("Vigilon.service"))),
              QStringLiteral("[Unit]\nDescription=Harrowfield Vigilon 100%%\n\n"
                             "[Service]\nType=simple\n"
                             "ExecStart=/opt/vigilon/VigilonService --config x\n\n"
                             "[Install]\nWantedBy=multi-user.target\n"));
    EXPECT_EQ(UnitFileState(QStringLiteral("Vigilon.service")), QStringLiteral("enabled"));
    // Seen by the manager only after its reload.
    EXPECT_TRUE(manager.IsServiceAccessible(QStringLiteral("Vigilon")));
    manager.StartService(QStringLiteral("Vigilon"));
    EXPECT_EQ(manager.GetServiceState(QStringLiteral("Vigilon")), SERVICE_RUNNING);

    // With a user given, a User= line is written. The password never appears in the file.
    manager.RegisterSimpleWin32Service(QStringLiteral("/usr/bin/other"), QStringLiteral("Other"),
                                       QString(), QStringLiteral("vigilon"),
                                       QStringLiteral("secret"));
    const QString other = ReadText(bus.UnitFilePath(QStringLiteral("Other.service")));
    EXPECT_TRUE(other.contains(QStringLiteral("\nUser=vigilon\n"))) << other.toStdString();
    EXPECT_FALSE(other.contains(QStringLiteral("secret")));
}

TEST(NTServiceControlManager, RegisterSimpleWin32ServiceRefusesWithoutLeavingAFile) {
    PrivateSystemBus bus({{QStringLiteral("Vigilon.service"), StandInUnitFile("existing")}});
    TNTServiceControlManager manager;
    manager.SetUnitFileFolder(bus.UnitFolder());
    // Saved so the end of the test can show that the refused calls left the existing file
    // untouched.
    const QString existing = ReadText(bus.UnitFilePath(QStringLiteral("Vigilon.service")));
    struct Case {
        QString Path, Name, DisplayName, User;
        int ExpectedError;
    };
    // An existing name gives EEXIST. A name with "..", an empty name, a line break in the display
    // name or user, and a relative program path each give EINVAL.
    const Case cases[] = {
        {"/bin/true", "Vigilon", "again", "", EEXIST},
        {"/bin/true", "../escape", "", "", EINVAL},
        {"/bin/true", "", "", "", EINVAL},
        {"/bin/true", "Injected", "line\nExecStartPre=/bin/evil", "", EINVAL},
        {"/bin/true", "Injected", "", "root\nGroup=x", EINVAL},
        {"relative/path", "Injected", "", "", EINVAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorCodeOf([&] {
                      manager.RegisterSimpleWin32Service(c.Path, c.Name, c.DisplayName, c.User,
                                                         QString());
                  }),
                  c.ExpectedError)
            << c.Name.toStdString();
    EXPECT_EQ(ReadText(bus.UnitFilePath(QStringLiteral("Vigilon.service"))), existing);
    // The folder still holds only the original file, so no refused call left a partial unit
    // behind.
    EXPECT_EQ(QDir(bus.UnitFolder()).entryList(QDir::Files),
              QStringList{QStringLiteral("Vigilon.service")});
}

// Deleting through a unit file folder that does not hold the unit gives EPERM and keeps the file.
// Deleting through the right folder removes the file, after which the unit is unknown and a second
// delete gives ENOENT.
TEST(NTServiceControlManager, DeleteServiceRemovesOnlyItsOwnUnitFiles) {
    PrivateSystemBus bus({{QStringLiteral("Vigilon.service"),
                           StandInUnitFile("Vigilon", QStringLiteral("Enabled=yes"))}});
    TNTServiceControlManager manager;
    QTemporaryDir otherFolder;
    manager.SetUnitFileFolder(otherFolder.path());
    EXPECT_EQ(ErrorCodeOf([&] { manager.DeleteService(QStringLiteral("Vigilon")); }), EPERM);
    EXPECT_TRUE(QFile::exists(bus.UnitFilePath(QStringLiteral("Vigilon.service"))));

    manager.SetUnitFileFolder(bus.UnitFolder());
    manager.DeleteService(QStringLiteral("Vigilon"));
    EXPECT_FALSE(QFile::exists(bus.UnitFilePath(QStringLiteral("Vigilon.service"))));
    EXPECT_FALSE(manager.IsServiceAccessible(QStringLiteral("Vigilon")));
    EXPECT_EQ(ErrorCodeOf([&] { manager.DeleteService(QStringLiteral("Vigilon")); }), ENOENT);
}

// Six unit files go in, but only four services come out: the template Worker@.service and the
// .target are left out. Dormant (Loaded=no) is still listed from its file.
TEST(NTServiceControlManager, EnumServicesListsLoadedServicesAndInstalledUnitFiles) {
    PrivateSystemBus bus(
        {{QStringLiteral("Web.service"),
          StandInUnitFile("Web server", QStringLiteral("ActiveState=active"))},
         {QStringLiteral("Broken.service"),
          StandInUnitFile("Broken one", QStringLiteral("ActiveState=failed\nExitStatus=3"))},
         {QStringLiteral("Starting.service"),
          StandInUnitFile("Slow starter", QStringLiteral("ActiveState=activating")) +
              QStringLiteral("\n[Service]\nTimeoutStartSec=42\n")},
         {QStringLiteral("Dormant.service"),
          StandInUnitFile("never loaded", QStringLiteral("Loaded=no"))},
         {QStringLiteral("Worker@.service"), StandInUnitFile("template")},
         {QStringLiteral("multi-user.target"), QStringLiteral("[Unit]\nDescription=Target\n")}});
    TNTServiceControlManager manager;
    QList<TNTServiceInfo> services;
    services.append(TNTServiceInfo{}); // the list is extended, not replaced
    manager.EnumServices(services);

    ASSERT_EQ(services.size(), 5) << "1 kept + Web, Broken, Starting, Dormant";
    QMap<QString, TNTServiceInfo> byName;
    for (qsizetype i = 1; i < services.size(); ++i)
        byName.insert(services[i].FServiceName, services[i]);
    // QMap keys come back sorted, so this check does not depend on the order of enumeration.
    ASSERT_EQ(byName.keys(), (QStringList{"Broken", "Dormant", "Starting", "Web"}));

    const TNTServiceInfo& web = byName[QStringLiteral("Web")];
    EXPECT_EQ(web.FDisplayName, QStringLiteral("Web server"));
    EXPECT_EQ(web.FServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(web.FCurrentState, SERVICE_RUNNING);
    // A running unit accepts stop and shutdown and has a process id. The failed unit below accepts
    // nothing, has pid 0 and shows ExitStatus=3 as its specific exit code.
    EXPECT_EQ(web.FControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_NE(web.FProcessId, 0u);
    EXPECT_FALSE(web.FInteractive);
    EXPECT_FALSE(web.FServiceRunningInSystemProcess);

    const TNTServiceInfo& broken = byName[QStringLiteral("Broken")];
    EXPECT_EQ(broken.FCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(broken.FControlsAccepted, 0u);
    EXPECT_EQ(broken.FServiceSpecificExitCode, 3u);
    EXPECT_EQ(broken.FProcessId, 0u);

    EXPECT_EQ(byName[QStringLiteral("Starting")].FCurrentState, SERVICE_START_PENDING);
    // TimeoutStartSec=42 becomes a wait hint of 42000 ms. A unit that is not starting gets 0.
    EXPECT_EQ(byName[QStringLiteral("Starting")].FWaitHint, 42000u);
    EXPECT_EQ(byName[QStringLiteral("Web")].FWaitHint, 0u);

    const TNTServiceInfo& dormant = byName[QStringLiteral("Dormant")];
    // A unit that never loaded has no description, so its name serves as the display name.
    EXPECT_EQ(dormant.FDisplayName, QStringLiteral("Dormant"));
    EXPECT_EQ(dormant.FCurrentState, SERVICE_STOPPED);
}

// Repeated calls return the same object. After a release the next call builds a new, working one.
// PrivateSystemBus's destructor also releases it, so a later test never reuses a manager bound to
// a dead bus.
TEST(NTServiceControlManager, SharedInstanceIsCreatedOnceUntilReleased) {
    PrivateSystemBus bus({{QStringLiteral("Vigilon.service"), StandInUnitFile("Vigilon")}});
    TNTServiceControlManager& first = ServiceControlManager();
    EXPECT_EQ(&ServiceControlManager(), &first);
    EXPECT_TRUE(first.IsServiceAccessible(QStringLiteral("Vigilon")));
    ReleaseServiceControlManager();
    EXPECT_TRUE(ServiceControlManager().IsServiceAccessible(QStringLiteral("Vigilon")));
}

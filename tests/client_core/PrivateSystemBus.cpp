/*
 * Starts dbus-daemon from the fixture configuration with its socket inside a temporary folder, and
 * points DBUS_SYSTEM_BUS_ADDRESS at it. Then it starts standin_systemd on the "units" subfolder.
 * Order matters: unit files are written first, then the daemon, then the manager, because the
 * manager needs the bus address and its units when it starts. Destruction releases the shared
 * manager, kills both processes and restores the variable's previous state.
 */
#include "client_core/PrivateSystemBus.h"

#include "client/core/NTServiceControl.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>

namespace {

// Limits each start wait, each wait for output, and the wait for a killed process to finish.
constexpr int StartTimeoutMs = 10000;

void WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Waits until a whole line is buffered. Ten seconds without output throws, with the child's stderr
// in the message.
QByteArray ReadLine(QProcess& process, const char* what) {
    while (!process.canReadLine())
        if (!process.waitForReadyRead(StartTimeoutMs))
            throw std::runtime_error(std::string(what) + " did not start: " +
                                     process.readAllStandardError().toStdString());
    return process.readLine().trimmed();
}

// The helpers end with the test process, even when it crashes.
void EndWithParent(QProcess& process) {
    // The modifier runs in the child after fork and before exec, so the kill signal is tied to the
    // test process.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A process that has already ended, for example through StopManager, needs nothing.
void End(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(StartTimeoutMs);
}

} // namespace

// For example, ("Vigilon", "Refuse=yes") gives a plain unit running /bin/true with
// "\n[X-StandIn]\nRefuse=yes\n" appended. Empty settings add no section.
QString StandInUnitFile(const QString& ADescription, const QString& AStandInSettings) {
    QString text = QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\nExecStart=/bin/true\n\n"
                                  "[Install]\nWantedBy=multi-user.target\n")
                       .arg(ADescription);
    if (!AStandInSettings.isEmpty())
        text += QStringLiteral("\n[X-StandIn]\n") + AStandInSettings + u'\n';
    return text;
}

QString PrivateSystemBus::BuiltProgram(const QString& ARelativePath) {
    return QStringLiteral(VIGILON_BINARY_DIR "/") + ARelativePath;
}

// The previous value and whether the variable was set at all are captured before StartDaemon
// overwrites it, so that "unset" and "empty" can be told apart when restoring.
PrivateSystemBus::PrivateSystemBus(const QMap<QString, QString>& AUnitFiles, bool AStartManager)
    : FPreviousAddress(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
      FHadAddress(qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")) {
    if (!FFolder.isValid() || !QDir(FFolder.path()).mkdir(QStringLiteral("units")))
        throw std::runtime_error("cannot create a temporary folder");
    for (auto unit = AUnitFiles.cbegin(); unit != AUnitFiles.cend(); ++unit)
        WriteFile(UnitFilePath(unit.key()), unit.value());
    // Modifiers must be set before either process starts.
    EndWithParent(FDaemon);
    EndWithParent(FManager);
    StartDaemon();
    if (AStartManager)
        StartManager();
}

PrivateSystemBus::~PrivateSystemBus() {
    // The shared manager is connected to this bus; the next test gets its own.
    ReleaseServiceControlManager();
    End(FManager);
    End(FDaemon);
    if (FHadAddress)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", FPreviousAddress);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

QString PrivateSystemBus::UnitFolder() const {
    return FFolder.filePath(QStringLiteral("units"));
}

QString PrivateSystemBus::UnitFilePath(const QString& AName) const {
    return QDir(UnitFolder()).filePath(AName);
}

void PrivateSystemBus::StartDaemon() {
    const QString config = FFolder.filePath(QStringLiteral("bus.conf"));
    QFile shared(QStringLiteral(VIGILON_SOURCE_DIR "/tests/fixtures/private-system-bus.conf"));
    if (!shared.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + shared.fileName().toStdString());
    WriteFile(config,
              QString::fromUtf8(shared.readAll())
                  .replace(QStringLiteral("@BUS_PATH@"), FFolder.filePath(QStringLiteral("bus"))));
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!FDaemon.waitForStarted(StartTimeoutMs))
        throw std::runtime_error("dbus-daemon cannot be started");
    // With --print-address, the daemon's first stdout line is its address.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ReadLine(FDaemon, "dbus-daemon"));
}

void PrivateSystemBus::StartManager() {
    FManager.start(BuiltProgram(QStringLiteral("tests/fixtures/standin-systemd/standin_systemd")),
                   {QStringLiteral("--unit-dir"), UnitFolder()});
    // Any first line other than READY counts as a failed start.
    if (ReadLine(FManager, "standin_systemd") != "READY")
        throw std::runtime_error("standin_systemd did not get ready");
}

void PrivateSystemBus::StopManager() {
    End(FManager);
}

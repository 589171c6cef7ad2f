/*
 * Puts a service control manager with Win32-style states and errors on top of systemd, reached
 * over the D-Bus system bus. Each manager opens its own named connection, makes sure systemd
 * answers a Ping, and then keeps a generated proxy for the manager object, while unit properties
 * are read with Properties calls on the same connection. A service name maps to the unit
 * "<name>.service", and systemd's ActiveState maps to the SERVICE_* states. Registration writes a
 * unit file into /etc/systemd/system, enables it and reloads; deletion disables, removes the file
 * and reloads. One shared instance serves the main thread and is released by a post routine of the
 * application.
 */
#include "client/core/NTServiceControl.h"

#include "SystemdManagerProxy.h"
#include "client/core/SystemdTypes.h"
#include "client/core/WinTools.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString SystemdService = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString UnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString ServiceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString ServiceSuffix = QStringLiteral(".service");
// The LoadState systemd reports for a unit name without a unit file.
const QString NotFound = QStringLiteral("not-found");

// systemd answers within its own 25 s bus time-out or not at all.
constexpr int CallTimeoutMs = 25000;
constexpr int StartPollCount = 50;
constexpr auto PauseAfterFailedQuery = 250ms;
constexpr auto PauseWhileNotRunning = 500ms;

// Connection names are process-wide in QtDBus, so each manager gets its own
// ("VigilonServiceControl-1", "-2", ...); the atomic counter keeps them distinct across threads.
QString NewConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("VigilonServiceControl-%1").arg(++counter);
}

// When DBUS_SYSTEM_BUS_ADDRESS is set, the connection goes to that address instead of the default
// system bus.
QDBusConnection ConnectToSystemBus(const QString& connectionName) {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
    return QDBusConnection::connectToBus(address, connectionName);
}

// Waits for the asynchronous proxy reply and turns a D-Bus error into an exception.
template <typename... Types> void RaiseOnError(QDBusPendingReply<Types...>& reply) {
    reply.waitForFinished();
    if (reply.isError())
        throw ELastWin32Error(reply.error());
}

// A blocking call; an error reply, a time-out included, raises instead of returning.
QDBusMessage CallOrRaise(const QDBusConnection& connection, const QDBusMessage& call) {
    const QDBusMessage reply = connection.call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw ELastWin32Error(QDBusError(reply));
    return reply;
}

// "vigilon" becomes "vigilon.service"; "vigilon.service" is kept as it is.
QString UnitNameOf(const QString& serviceName) {
    return serviceName.endsWith(ServiceSuffix) ? serviceName : serviceName + ServiceSuffix;
}

bool IsServiceUnit(const QString& unitName) {
    return unitName.endsWith(ServiceSuffix);
}

// Template units such as "getty@.service" are skipped in EnumServices.
bool IsTemplateUnit(const QString& unitName) {
    return unitName.endsWith(QStringLiteral("@.service"));
}

// The unit name of a service whose unit file is written or removed here: only systemd's unit
// name characters, so that the name can never leave the unit folder.
QString CheckedUnitNameOf(const QString& serviceName) {
    // Allows letters, digits, ':', '_', '.', backslash and '-'; with no '/' and no leading dot,
    // "../x" and ".service" both fail. The 255-character limit applies after ".service" is
    // appended.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9:_.\\\\-]+$"));
    const QString unitName = UnitNameOf(serviceName);
    if (serviceName.isEmpty() || unitName.size() > 255 || !valid.match(unitName).hasMatch() ||
        unitName.startsWith(u'.'))
        throw ELastWin32Error(EINVAL,
                              QStringLiteral("Invalid service name \"%1\".").arg(serviceName));
    return unitName;
}

// A value for a unit file line: one line, with systemd's "%" specifiers escaped.
QString UnitFileValue(const QString& value) {
    // Other_Control covers line breaks and tabs, which would end the setting's line in the unit
    // file; the message shows the value with its line breaks turned into spaces.
    for (const QChar c : value)
        if (c.category() == QChar::Other_Control)
            throw ELastWin32Error(
                EINVAL, QStringLiteral("A unit file setting cannot hold line breaks or control "
                                       "characters: \"%1\".")
                            .arg(QString(value).replace(u'\n', u' ').replace(u'\r', u' ')));
    // systemd expands "%" specifiers in unit files, so "50%" is written as "50%%".
    return QString(value).replace(u'%', QStringLiteral("%%"));
}

QByteArray SimpleServiceUnitText(const QString& servicePath, const QString& displayName,
                                 const QString& userName) {
    const QString command = UnitFileValue(servicePath.trimmed());
    // The command must be absolute, bare or quoted: "/usr/bin/x" and "\"/opt/a b/x\"" pass, "x"
    // raises EINVAL.
    if (!command.startsWith(u'/') && !command.startsWith(QStringLiteral("\"/")))
        throw ELastWin32Error(
            EINVAL, QStringLiteral("The service path must be absolute: \"%1\".").arg(command));
    QString text = QStringLiteral("[Unit]\n");
    if (!displayName.isEmpty())
        text += QStringLiteral("Description=%1\n").arg(UnitFileValue(displayName));
    text += QStringLiteral("\n[Service]\nType=simple\nExecStart=%1\n").arg(command);
    // Without User= systemd runs the service as root, the local system account of Linux.
    if (!userName.isEmpty())
        text += QStringLiteral("User=%1\n").arg(UnitFileValue(userName));
    // Enabling links the unit into multi-user.target, so it starts at boot.
    text += QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n");
    return text.toUtf8();
}

// Writes the file under a temporary name and links it into place, so that a reader sees
// either no file or all of it, and an existing file is never replaced (EEXIST).
void CreateFileExclusively(const QString& path, const QByteArray& data) {
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp replaces the trailing XXXXXX in temporary in place and opens the new file.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw ELastWin32Error();
    // Saves errno before close and unlink can change it, removes the temporary file and always
    // throws; open tells whether the descriptor still needs closing.
    const auto fail = [&](bool open) {
        const int code = errno;
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        throw ELastWin32Error(code, QString());
    };
    // mkstemp creates the file 0600; unit files are made readable by all.
    if (::fchmod(fd, 0644) != 0)
        fail(true);
    // Writes until everything is out: a partial write continues from where it stopped, EINTR
    // retries, and a write of 0 bytes counts as EIO.
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t count = ::write(fd, data.constData() + written, data.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = EIO;
            fail(true);
        }
        written += count;
    }
    // Synced before the name appears, so the linked file is complete on disk.
    if (::fsync(fd) != 0)
        fail(true);
    if (::close(fd) != 0)
        fail(false);
    // link, unlike rename, fails with EEXIST when path exists. After success the temporary name is
    // removed and the data stays under path.
    if (::link(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        fail(false);
    ::unlink(temporary.constData());
}

// Microseconds to milliseconds, capped at the quint32 maximum: 90,000,000 µs gives 90,000 ms, and
// the 64-bit maximum gives 4,294,967,295.
quint32 MillisecondsOf(qulonglong microseconds) {
    return quint32(std::min<qulonglong>(microseconds / 1000, std::numeric_limits<quint32>::max()));
}

} // namespace

// Any state not in the table, the empty string included, gives SERVICE_STATE_UNKNOWN.
quint32 ServiceStateOfActiveState(const QString& AActiveState) {
    static const QHash<QString, quint32> states = {
        {QStringLiteral("inactive"), SERVICE_STOPPED},
        {QStringLiteral("failed"), SERVICE_STOPPED},
        {QStringLiteral("maintenance"), SERVICE_STOPPED},
        {QStringLiteral("activating"), SERVICE_START_PENDING},
        {QStringLiteral("deactivating"), SERVICE_STOP_PENDING},
        {QStringLiteral("active"), SERVICE_RUNNING},
        {QStringLiteral("reloading"), SERVICE_RUNNING},
        {QStringLiteral("refreshing"), SERVICE_RUNNING},
    };
    return states.value(AActiveState, SERVICE_STATE_UNKNOWN);
}

// Fills a Win32-style record from one listing entry. Only a running service accepts stop and
// shutdown, a wait hint is set only in the two pending states, and with an empty property map the
// exit codes and process id are 0.
TNTServiceInfo
TNTServiceInfo::CreateFromEnumServiceStatusProcess(const TServiceStatusEntry& ASource) {
    const QVariantMap& properties = ASource.ServiceProperties;
    TNTServiceInfo info;
    info.FServiceName = ASource.UnitName.endsWith(ServiceSuffix)
                            ? ASource.UnitName.chopped(ServiceSuffix.size())
                            : ASource.UnitName;
    info.FDisplayName = ASource.Description.isEmpty() ? info.FServiceName : ASource.Description;
    info.FServiceType = SERVICE_WIN32_OWN_PROCESS;
    info.FInteractive = false;
    const quint32 state = ServiceStateOfActiveState(ASource.ActiveState);
    info.FCurrentState = quint8(state & 0xFF);
    info.FControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    info.FWin32ExitCode = properties.value(QStringLiteral("StatusErrno")).toUInt();
    info.FServiceSpecificExitCode = properties.value(QStringLiteral("ExecMainStatus")).toUInt();
    info.FCheckPoint = 0;
    if (state == SERVICE_START_PENDING)
        info.FWaitHint =
            MillisecondsOf(properties.value(QStringLiteral("TimeoutStartUSec")).toULongLong());
    else if (state == SERVICE_STOP_PENDING)
        info.FWaitHint =
            MillisecondsOf(properties.value(QStringLiteral("TimeoutStopUSec")).toULongLong());
    info.FProcessId = properties.value(QStringLiteral("MainPID")).toUInt();
    info.FServiceRunningInSystemProcess = false;
    return info;
}

// Only this machine and the database "ServicesActive" (or none) are accepted; ARights is not used.
// FSleep defaults to QThread::msleep and SetSleepFunction can replace it.
TNTServiceControlManager::TNTServiceControlManager(const QString& AMachineName,
                                                   const QString& ADataBaseName, quint32 ARights)
    : FConnectionName(NewConnectionName()), FConnection(FConnectionName),
      FUnitFileFolder(QStringLiteral("/etc/systemd/system")),
      FSleep([](std::chrono::milliseconds duration) { QThread::msleep(duration.count()); }) {
    Q_UNUSED(ARights);
    if (!AMachineName.isEmpty())
        throw ELastWin32Error(EOPNOTSUPP,
                              QStringLiteral("Only the service manager of this machine can be "
                                             "reached, not that of \"%1\".")
                                  .arg(AMachineName));
    if (!ADataBaseName.isEmpty() && ADataBaseName != QStringLiteral("ServicesActive"))
        throw ELastWin32Error(
            EINVAL, QStringLiteral("Unknown service database \"%1\".").arg(ADataBaseName));
    // The systemd types must be registered before the proxy replies are demarshalled.
    RegisterSystemdDBusTypes();
    FConnection = ConnectToSystemBus(FConnectionName);
    // A throwing constructor runs no destructor, so the named connection is dropped here before
    // the error goes on.
    try {
        if (!FConnection.isConnected())
            throw ELastWin32Error(FConnection.lastError());
        // The bus alone is not enough: systemd's manager must be there to answer.
        CallOrRaise(FConnection,
                    QDBusMessage::createMethodCall(SystemdService, ManagerPath,
                                                   QStringLiteral("org.freedesktop.DBus.Peer"),
                                                   QStringLiteral("Ping")));
    } catch (...) {
        QDBusConnection::disconnectFromBus(FConnectionName);
        throw;
    }
    // Made only after the Ping succeeded; its calls get the same 25 s time-out as the direct
    // calls.
    FManagerHandle =
        std::make_unique<SystemdManagerProxy>(SystemdService, ManagerPath, FConnection);
    FManagerHandle->setTimeout(CallTimeoutMs);
}

TNTServiceControlManager::~TNTServiceControlManager() {
    // The proxy goes before the connection it uses is disconnected.
    FManagerHandle.reset();
    QDBusConnection::disconnectFromBus(FConnectionName);
}

void TNTServiceControlManager::SetSleepFunction(TSleepFunction ASleep) {
    FSleep = std::move(ASleep);
}

QString TNTServiceControlManager::UnitPathOf(const QString& AUnitName) {
    // LoadUnit, unlike GetUnit, also finds installed units that systemd has not loaded yet.
    auto reply = FManagerHandle->LoadUnit(AUnitName);
    RaiseOnError(reply);
    return reply.value().path();
}

// LoadUnit can answer even for a name without a unit file; its LoadState is then "not-found",
// turned into ENOENT here.
QString TNTServiceControlManager::FoundUnitPathOf(const QString& AUnitName) {
    const QString path = UnitPathOf(AUnitName);
    if (UnitProperty(path, UnitInterface, QStringLiteral("LoadState")).toString() == NotFound)
        throw ELastWin32Error(ENOENT, QStringLiteral("Unit %1 not found.").arg(AUnitName));
    return path;
}

QVariant TNTServiceControlManager::UnitProperty(const QString& AUnitPath, const QString& AInterface,
                                                const QString& AName) {
    QDBusMessage call = QDBusMessage::createMethodCall(SystemdService, AUnitPath,
                                                       PropertiesInterface, QStringLiteral("Get"));
    call << AInterface << AName;
    const QDBusMessage reply = CallOrRaise(FConnection, call);
    // A Get reply holds one value wrapped in QDBusVariant; it is unwrapped, or an invalid QVariant
    // results when the reply has no argument.
    return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
}

QVariantMap TNTServiceControlManager::ServicePropertiesOf(const QString& AUnitPath) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        SystemdService, AUnitPath, PropertiesInterface, QStringLiteral("GetAll"));
    call << ServiceInterface;
    // GetAll on the Service interface gives every property at once; EnumServices reads MainPID,
    // StatusErrno, ExecMainStatus and the time-outs from it.
    const QDBusMessage reply = CallOrRaise(FConnection, call);
    return qdbus_cast<QVariantMap>(reply.arguments().value(0));
}

void TNTServiceControlManager::Reload() {
    auto reply = FManagerHandle->Reload();
    RaiseOnError(reply);
}

// Never throws: any ELastWin32Error, an empty LoadState or "not-found" all give false.
bool TNTServiceControlManager::IsServiceAccessible(const QString& AServiceName) {
    try {
        const QString path = UnitPathOf(UnitNameOf(AServiceName));
        const QString loadState =
            UnitProperty(path, UnitInterface, QStringLiteral("LoadState")).toString();
        return !loadState.isEmpty() && loadState != NotFound;
    } catch (const ELastWin32Error&) {
        return false;
    }
}

quint32 TNTServiceControlManager::GetServiceState(const QString& AServiceName) {
    // An unknown service raises ENOENT rather than reporting a stopped state.
    const QString path = FoundUnitPathOf(UnitNameOf(AServiceName));
    return ServiceStateOfActiveState(
        UnitProperty(path, UnitInterface, QStringLiteral("ActiveState")).toString());
}

// Once the job is queued, polls the state until it is running. When all 50 queries pass without
// that, it returns without error. A failed query is swallowed and retried after the shorter pause.
void TNTServiceControlManager::StartService(const QString& AServiceName) {
    // Starting a running unit queues no job and is no error, as systemd defines it.
    auto reply = FManagerHandle->StartUnit(UnitNameOf(AServiceName), QStringLiteral("replace"));
    RaiseOnError(reply);
    for (int query = 1; query <= StartPollCount; ++query) {
        bool queried = false;
        try {
            if (GetServiceState(AServiceName) == SERVICE_RUNNING)
                return;
            queried = true;
        } catch (const ELastWin32Error&) {
        }
        // No pause after the last query.
        if (query < StartPollCount)
            Sleep(queried ? PauseWhileNotRunning : PauseAfterFailedQuery);
    }
}

void TNTServiceControlManager::StopService(const QString& AServiceName, bool ARaiseErrors) {
    const QString unitName = UnitNameOf(AServiceName);
    // Outside the try, so an unknown unit raises even when ARaiseErrors is false.
    const QString path = FoundUnitPathOf(unitName);
    try {
        // systemd takes the stop of a stopped unit as done; the caller asking for errors learns
        // that nothing was running.
        if (ARaiseErrors &&
            ServiceStateOfActiveState(
                UnitProperty(path, UnitInterface, QStringLiteral("ActiveState")).toString()) ==
                SERVICE_STOPPED)
            throw ELastWin32Error(
                ErrorCodeOfDBusError(QStringLiteral("org.freedesktop.systemd1.UnitInactive")),
                QStringLiteral("Unit %1 is not active.").arg(unitName));
        auto reply = FManagerHandle->StopUnit(unitName, QStringLiteral("replace"));
        RaiseOnError(reply);
    } catch (const ELastWin32Error&) {
        // With ARaiseErrors false both the inactive check and a failed stop are swallowed.
        if (ARaiseErrors)
            throw;
    }
}

// Removes only units whose unit file lies directly in FUnitFileFolder; units from anywhere else
// raise EPERM. The order is disable, unlink (a file already gone is accepted), then reload.
void TNTServiceControlManager::DeleteService(const QString& AServiceName) {
    const QString unitName = CheckedUnitNameOf(AServiceName);
    const QString path = FoundUnitPathOf(unitName);
    const QString unitFile =
        UnitProperty(path, UnitInterface, QStringLiteral("FragmentPath")).toString();
    // Canonical paths resolve symbolic links before comparing; a missing folder gives an empty
    // path and is refused too.
    const QString folder = QFileInfo(FUnitFileFolder).canonicalFilePath();
    if (unitFile.isEmpty() || folder.isEmpty() || QFileInfo(unitFile).canonicalPath() != folder)
        throw ELastWin32Error(
            EPERM,
            QStringLiteral("Unit %1 has no unit file in %2.").arg(unitName, FUnitFileFolder));
    auto disabled = FManagerHandle->DisableUnitFiles({unitName}, false);
    RaiseOnError(disabled);
    if (::unlink(QFile::encodeName(unitFile).constData()) != 0 && errno != ENOENT)
        throw ELastWin32Error();
    Reload();
}

// APassword is not used; AUsername becomes User=. The name and the unit text are checked before
// anything is written, so a bad name, path or value raises with no file made; an existing unit
// raises EEXIST, and CreateFileExclusively also refuses an existing file.
void TNTServiceControlManager::RegisterSimpleWin32Service(const QString& AServicePath,
                                                          const QString& AServiceName,
                                                          const QString& AServiceDisplayName,
                                                          const QString& AUsername,
                                                          const QString& APassword) {
    Q_UNUSED(APassword);
    const QString unitName = CheckedUnitNameOf(AServiceName);
    const QByteArray text = SimpleServiceUnitText(AServicePath, AServiceDisplayName, AUsername);
    if (IsServiceAccessible(unitName))
        throw ELastWin32Error(EEXIST, QStringLiteral("Unit %1 already exists.").arg(unitName));
    const QString unitFile = QDir(FUnitFileFolder).filePath(unitName);
    CreateFileExclusively(unitFile, text);
    try {
        auto enabled = FManagerHandle->EnableUnitFiles({unitName}, false, false);
        RaiseOnError(enabled);
        Reload();
    } catch (...) {
        // Undo, so that a failed registration leaves no unit behind; the first error counts.
        auto disabled = FManagerHandle->DisableUnitFiles({unitName}, false);
        // Waited on but not checked, so the error rethrown is the first one.
        disabled.waitForFinished();
        QFile::remove(unitFile);
        throw;
    }
}

// Loaded units come with their state and properties; unit files that are installed but not loaded
// are added as "inactive" with no description. The listed set keeps each name once. Entries are
// appended to AList, which is not cleared.
void TNTServiceControlManager::EnumServices(QList<TNTServiceInfo>& AList) {
    auto units = FManagerHandle->ListUnits();
    RaiseOnError(units);
    auto unitFiles = FManagerHandle->ListUnitFiles();
    RaiseOnError(unitFiles);

    QList<TServiceStatusEntry> entries;
    QSet<QString> listed;
    for (const SystemdUnitEntry& unit : units.value()) {
        if (!IsServiceUnit(unit.Name) || IsTemplateUnit(unit.Name) || unit.LoadState == NotFound)
            continue;
        QVariantMap properties;
        try {
            properties = ServicePropertiesOf(unit.UnitPath.path());
        } catch (const ELastWin32Error&) {
            // The unit went away since the listing; it is listed without process details.
        }
        listed.insert(unit.Name);
        entries.append({unit.Name, unit.Description, unit.ActiveState, properties});
    }
    for (const SystemdUnitFileEntry& unitFile : unitFiles.value()) {
        const QString name = QFileInfo(unitFile.Path).fileName();
        if (!IsServiceUnit(name) || IsTemplateUnit(name) || listed.contains(name))
            continue;
        listed.insert(name);
        entries.append({name, QString(), QStringLiteral("inactive"), QVariantMap()});
    }

    AList.reserve(AList.size() + entries.size() + 1);
    for (const TServiceStatusEntry& entry : entries)
        AList.append(TNTServiceInfo::CreateFromEnumServiceStatusProcess(entry));
}

namespace {

std::unique_ptr<TNTServiceControlManager>& SharedManager() {
    static std::unique_ptr<TNTServiceControlManager> manager;
    return manager;
}

} // namespace

// Made on the first call from the main thread. If the constructor throws, the pointer stays empty
// and the next call tries again.
TNTServiceControlManager& ServiceControlManager() {
    VIGILON_ASSERT(QCoreApplication::instance() != nullptr &&
                       QThread::currentThread() == QCoreApplication::instance()->thread(),
                   QStringLiteral("ServiceControlManager is for the main thread only"));
    std::unique_ptr<TNTServiceControlManager>& shared = SharedManager();
    if (!shared) {
        shared = std::make_unique<TNTServiceControlManager>(QString(), QString(), GENERIC_ALL);
        // Freed with the application object, while QtDBus is still there to disconnect.
        static const bool cleanupRegistered = [] {
            qAddPostRoutine(ReleaseServiceControlManager);
            return true;
        }();
        Q_UNUSED(cleanupRegistered);
    }
    return *shared;
}

void ReleaseServiceControlManager() {
    // The next ServiceControlManager call makes a new manager.
    SharedManager().reset();
}

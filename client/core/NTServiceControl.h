// The service control manager: services queried, started, stopped, registered and removed by
// name through systemd's manager (org.freedesktop.systemd1) on the system bus. A service "Name"
// is the unit "Name.service". Failures raise ELastWin32Error (WinTools.h).
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

class SystemdManagerProxy;

// Access right asked for by the shared instance. systemd authorises each request on its own
// (through polkit), so rights are accepted for the callers' sake and not enforced at creation.
constexpr quint32 GENERIC_ALL = 0x10000000;

// Service state codes. systemd's ActiveState maps onto them (ServiceStateOfActiveState);
// continue pending (5), pause pending (6) and paused (7) have no systemd counterpart.
constexpr quint32 SERVICE_STATE_UNKNOWN = 0; // an ActiveState newer than this code
constexpr quint32 SERVICE_STOPPED = 1;
constexpr quint32 SERVICE_START_PENDING = 2;
constexpr quint32 SERVICE_STOP_PENDING = 3;
constexpr quint32 SERVICE_RUNNING = 4;

// TNTServiceInfo::FServiceType bits and FControlsAccepted flags.
constexpr quint8 SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr quint32 SERVICE_ACCEPT_STOP = 0x1;
constexpr quint32 SERVICE_ACCEPT_SHUTDOWN = 0x4;

// systemd's ActiveState as a state code:
//   "inactive", "failed", "maintenance"      -> 1 stopped (no process runs)
//   "activating"                             -> 2 start pending
//   "deactivating"                           -> 3 stop pending
//   "active", "reloading", "refreshing"      -> 4 running
//   anything else                            -> 0, which callers treat as neither stopped nor
//                                               running, so they wait or leave it alone
quint32 ServiceStateOfActiveState(const QString& AActiveState);

// What an enumeration knows of one service: the unit's name, description and ActiveState, and
// the properties of its org.freedesktop.systemd1.Service interface (empty for a unit file that
// systemd has not loaded).
struct TServiceStatusEntry {
    QString UnitName;
    QString Description;
    QString ActiveState;
    QVariantMap ServiceProperties;
};

// One service as listed by EnumServices.
class TNTServiceInfo {
public:
    QString FDisplayName;
    QString FServiceName;
    quint8 FServiceType = 0;
    bool FInteractive = false;
    quint8 FCurrentState = 0;
    quint32 FControlsAccepted = 0;
    quint32 FWin32ExitCode = 0;
    quint32 FServiceSpecificExitCode = 0;
    quint32 FCheckPoint = 0;
    quint32 FWaitHint = 0;
    quint32 FProcessId = 0;
    bool FServiceRunningInSystemProcess = false;

    // The fields as close to their meaning as systemd allows:
    //   FDisplayName      the unit's Description (the service name when it has none)
    //   FServiceName      the unit name without ".service"
    //   FServiceType      own process (0x10): every systemd service runs in processes of its own
    //   FInteractive      false: services have no desktop
    //   FCurrentState     ServiceStateOfActiveState
    //   FControlsAccepted stop and shutdown while running, nothing otherwise
    //   FWin32ExitCode    StatusErrno: the errno the service reported to systemd
    //   FServiceSpecificExitCode  ExecMainStatus: exit status (or signal) of the main process
    //   FCheckPoint       0: systemd reports no progress of a pending start or stop
    //   FWaitHint         the start or stop time-out in milliseconds while pending, else 0
    //   FProcessId        MainPID
    //   FServiceRunningInSystemProcess  false: systemd runs no service inside itself
    static TNTServiceInfo CreateFromEnumServiceStatusProcess(const TServiceStatusEntry& ASource);
};

class TNTServiceControlManager {
public:
    using TSleepFunction = std::function<void(std::chrono::milliseconds)>;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and makes sure systemd's
    // manager answers there. AMachineName must be empty (this machine) and ADataBaseName empty
    // or "ServicesActive". Raises ELastWin32Error when the manager cannot be reached.
    explicit TNTServiceControlManager(const QString& AMachineName = QString(),
                                      const QString& ADataBaseName = QString(),
                                      quint32 ARights = GENERIC_ALL);
    ~TNTServiceControlManager();
    TNTServiceControlManager(const TNTServiceControlManager&) = delete;
    TNTServiceControlManager& operator=(const TNTServiceControlManager&) = delete;

    // Whether the unit exists (its load state is not "not-found"). Never raises.
    bool IsServiceAccessible(const QString& AServiceName);
    // The state code of the unit (see ServiceStateOfActiveState); raises ENOENT for a missing
    // unit.
    quint32 GetServiceState(const QString& AServiceName);
    // Starts the unit (job mode "replace"; a running unit is no error), then reads its state up
    // to 50 times: 250 ms after a failed reading, 500 ms after one that is not running; returns
    // as soon as it runs, and without error when it never does.
    void StartService(const QString& AServiceName);
    // Asks the unit to stop and returns without waiting. A missing unit always raises; other
    // failures, a stop of a stopped unit among them, raise only with ARaiseErrors.
    void StopService(const QString& AServiceName, bool ARaiseErrors);
    // Disables the unit, removes its unit file and reloads systemd. A running service keeps
    // running until it stops. Only unit files inside UnitFileFolder() are removed.
    void DeleteService(const QString& AServiceName);
    // Writes the unit file of a simple service in UnitFileFolder() (ExecStart AServicePath,
    // Description AServiceDisplayName, User AUsername or root when it is empty), enables it for
    // start at boot and reloads systemd. APassword is not used: systemd starts services as
    // their user without one. Raises EEXIST when the service exists, EINVAL for a name or text
    // that cannot go into a unit file; a failed step leaves no unit behind.
    void RegisterSimpleWin32Service(const QString& AServicePath, const QString& AServiceName,
                                    const QString& AServiceDisplayName, const QString& AUsername,
                                    const QString& APassword);
    // Appends every service: the loaded service units, then the installed service unit files
    // systemd has not loaded (listed as stopped). Template units are left out.
    void EnumServices(QList<TNTServiceInfo>& AList);

    // Folder of the unit files written and removed here; "/etc/systemd/system" by default.
    const QString& UnitFileFolder() const { return FUnitFileFolder; }
    void SetUnitFileFolder(const QString& AFolder) { FUnitFileFolder = AFolder; }

    // Every pause of the waits goes through Sleep; tests install a function that records it.
    void SetSleepFunction(TSleepFunction ASleep);
    void Sleep(std::chrono::milliseconds ADuration) const { FSleep(ADuration); }

private:
    QString UnitPathOf(const QString& AUnitName);
    QString FoundUnitPathOf(const QString& AUnitName);
    QVariant UnitProperty(const QString& AUnitPath, const QString& AInterface,
                          const QString& AName);
    QVariantMap ServicePropertiesOf(const QString& AUnitPath);
    void WriteUnitFile(const QString& AUnitName, const QByteArray& AText);
    void Reload();

    QString FConnectionName;
    QDBusConnection FConnection;
    std::unique_ptr<SystemdManagerProxy> FManagerHandle;
    QString FUnitFileFolder;
    TSleepFunction FSleep;
};

// The process-wide manager, created at the first call for this machine with GENERIC_ALL and
// freed when the application object goes. For the main thread only; it has no lock.
TNTServiceControlManager& ServiceControlManager();
// Frees the shared manager now; the next ServiceControlManager() connects anew.
void ReleaseServiceControlManager();

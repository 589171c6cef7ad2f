/*
 * Wraps the manager's start and stop calls with a poll of the service's state, and maps the
 * command-line switches onto them. Both paths use the shared ServiceControlManager() instance. The
 * window's commands check accessibility first and do nothing for a missing service.
 * RunServiceSwitch lets the missing-unit error reach its catch, where it becomes exit code 1.
 */
#include "client/core/ServiceCommands.h"

#include "client/core/NTServiceControl.h"
#include "common/Errors.h"
#include "common/LiteTools.h"

#include <QTextStream>

using namespace std::chrono_literals;

const QString VigilonServiceName = QStringLiteral("Vigilon");

namespace {

constexpr int StateReadings = 60;
constexpr auto ReadingInterval = 500ms;

void WaitForState(TNTServiceControlManager& manager, const QString& serviceName,
                  quint32 awaitedState) {
    // Sleeps only between readings, so 60 readings make at most 59 pauses: 29.5 s plus the reading
    // time. A time-out returns silently, and a GetServiceState error (ENOENT for a missing unit)
    // propagates.
    for (int reading = 1; reading <= StateReadings; ++reading) {
        if (manager.GetServiceState(serviceName) == awaitedState)
            return;
        if (reading < StateReadings)
            manager.Sleep(ReadingInterval);
    }
}

} // namespace

void StartServiceAndWait(TNTServiceControlManager& AManager, const QString& AServiceName) {
    AManager.StartService(AServiceName);
    WaitForState(AManager, AServiceName, SERVICE_RUNNING);
}

void StopServiceAndWait(TNTServiceControlManager& AManager, const QString& AServiceName) {
    AManager.StopService(AServiceName, false);
    WaitForState(AManager, AServiceName, SERVICE_STOPPED);
}

void StartService() {
    TNTServiceControlManager& manager = ServiceControlManager();
    if (manager.IsServiceAccessible(VigilonServiceName))
        StartServiceAndWait(manager, VigilonServiceName);
}

void StopService() {
    TNTServiceControlManager& manager = ServiceControlManager();
    if (manager.IsServiceAccessible(VigilonServiceName))
        StopServiceAndWait(manager, VigilonServiceName);
}

TServiceSwitch ServiceSwitchOf(const QStringList& AArguments) {
    const ScopedProgramArguments arguments(AArguments);
    if (IsParamPresent("/StartService"))
        return TServiceSwitch::Start;
    if (IsParamPresent("/StopService"))
        return TServiceSwitch::Stop;
    return TServiceSwitch::None;
}

int RunServiceSwitch(TServiceSwitch ASwitch, QTextStream& AErrors) {
    try {
        // The manager is fetched inside the try, so a failure to reach systemd that derives from
        // std::exception also ends in 1. TServiceSwitch::None still connects and returns 0.
        TNTServiceControlManager& manager = ServiceControlManager();
        if (ASwitch == TServiceSwitch::Start)
            StartServiceAndWait(manager, VigilonServiceName);
        else if (ASwitch == TServiceSwitch::Stop)
            StopServiceAndWait(manager, VigilonServiceName);
        return 0;
    } catch (const std::exception& error) {
        AErrors << ExceptionMessage(error) << Qt::endl;
    }
    return 1;
}

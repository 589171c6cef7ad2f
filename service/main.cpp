// VigilonService: reads the service settings file, reserves memory, watches for memory
// overflow and serves the remote-control endpoint until SIGTERM or SIGINT.
#include "common/Errors.h"
#include "service/OverflowWatch.h"
#include "service/Rebooter.h"
#include "service/RemoteServer.h"
#include "service/ServiceConfig.h"
#include "service/ServiceLog.h"
#include "service/ServiceMetrics.h"
#include "service/SystemMemory.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace {

// Blocked in every thread (threads inherit the mask) and taken by sigwait in main.
sigset_t StopSignals() {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGTERM);
    sigaddset(&stopSet, SIGINT);
    return stopSet;
}

int WaitForStopSignal() {
    const sigset_t stopSet = StopSignals();
    int received = 0;
    while (sigwait(&stopSet, &received) != 0) {
    }
    return received;
}

// Every open connection is a descriptor; the usual soft limit of 1024 is too low for a thousand
// monitors at once.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Run(const TServiceOptions& AOptions) {
    TServiceMetrics metrics;
    metrics.StartTimeSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const TServiceConfig config = LoadServiceConfig(AOptions);
    LogLine(QStringLiteral("Settings: %1").arg(config.SettingsFile));
    RaiseOpenFileLimit();

    TCommittedMemory reserve;
    if (!reserve.Commit(config.InitialReserveBytes))
        throw Exception(
            QStringLiteral("Cannot reserve %1 bytes (\"Memory\"/\"InitialReserveBytes\")")
                .arg(config.InitialReserveBytes));
    LogLine(QStringLiteral("Reserved %1 bytes").arg(config.InitialReserveBytes));

    TRebooter rebooter(config.RebootCommand, config.DisableShutdown, reserve,
                       config.InitialReserveBytes);
    std::optional<TOverflowWatch> watch;
    if (config.RebootOnOverflow) {
        watch.emplace(config.CheckBytes, config.CheckInterval, rebooter, metrics);
        LogLine(QStringLiteral("Checking every %1 ms that %2 bytes can be allocated")
                    .arg(config.CheckInterval.count())
                    .arg(config.CheckBytes));
    }

    std::unique_ptr<TRemoteServer> server;
    if (config.RemoteEnabled) {
        server = std::make_unique<TRemoteServer>(config, rebooter, metrics, reserve);
        LogLine(QStringLiteral("Listening on port %1 (%2)")
                    .arg(server->Port())
                    .arg(config.UseSSL ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")));
    } else {
        LogLine(QStringLiteral("Remote control is disabled (\"Remote\"/\"Enabled\" is not True); "
                               "serving nothing"));
    }

    const int signal = WaitForStopSignal();
    LogLine(QStringLiteral("Stopping on %1").arg(signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    server.reset();
    watch.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VigilonService"));
    int exitCode = 0;
    const std::optional<TServiceOptions> options = ParseServiceOptions(
        QCoreApplication::arguments().mid(1), QCoreApplication::applicationDirPath(), exitCode);
    if (!options)
        return exitCode;
    try {
        return Run(*options);
    } catch (const Exception& e) {
        LogLine(QStringLiteral("Error: %1").arg(e.Message()));
    } catch (const std::exception& e) {
        LogLine(QStringLiteral("Error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    return 1;
}

/*
 * Performs reboots on a thread of its own: Request queues a reason and wakes the thread, which
 * runs Reboot for each reason in turn. Reboot only logs when shutdown is disabled or no command is
 * set. Otherwise it releases the committed memory reserve before running the command through
 * /bin/sh. If the command fails, it commits the reserve again. RunShellCommand spawns the shell
 * with default signal handling and waits for it to end.
 */
#include "service/Rebooter.h"

#include "service/ServiceLog.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

TRebooter::TRebooter(QString ACommand, bool ADisableShutdown, TCommittedMemory& AReserve,
                     qint64 AReserveBytes)
    : FCommand(std::move(ACommand)), FDisableShutdown(ADisableShutdown), FReserve(AReserve),
      FReserveBytes(AReserveBytes), FThread([this] { Run(); }) {}

TRebooter::~TRebooter() {
    {
        const std::lock_guard guard(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TRebooter::Request(const QString& AReason) {
    {
        const std::lock_guard guard(FLock);
        FRequests.push_back(AReason);
    }
    FWake.notify_all();
}

void TRebooter::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStopping || !FRequests.empty(); });
        // Stopping takes precedence over queued requests: reasons still in the queue are dropped.
        if (FStopping)
            return;
        const QString reason = FRequests.front();
        FRequests.pop_front();
        // Unlocked during the reboot, so Request does not block while the command runs.
        lock.unlock();
        Reboot(reason);
        lock.lock();
    }
}

void TRebooter::Reboot(const QString& AReason) {
    if (FDisableShutdown) {
        LogLine(QStringLiteral("Reboot requested (%1); not rebooting: shutdown is disabled "
                               "(\"Behaviour\"/\"DisableShutdown\")")
                    .arg(AReason));
        return;
    }
    if (FCommand.isEmpty()) {
        LogLine(QStringLiteral("Reboot requested (%1); not rebooting: no --reboot-command given")
                    .arg(AReason));
        return;
    }
    LogLine(QStringLiteral("Reboot requested (%1); releasing the reserved memory and running: %2")
                .arg(AReason, FCommand));
    FReserve.Release();
    QString error;
    const int exitCode = RunShellCommand(FCommand, error);
    if (exitCode == 0) {
        LogLine(QStringLiteral("Reboot command finished"));
        return;
    }
    LogLine(QStringLiteral("Reboot command failed: %1")
                .arg(exitCode < 0 ? error : QStringLiteral("exit code %1").arg(exitCode)));
    // The machine stays up: keep the reserve for the next attempt.
    if (!FReserve.Commit(FReserveBytes))
        LogLine(QStringLiteral("Cannot reserve %1 bytes again").arg(FReserveBytes));
}

int RunShellCommand(const QString& ACommand, QString& AError) {
    // The service blocks its stop signals and ignores SIGPIPE; the command gets the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask leaves no signal blocked in the child.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, signal);
    // These four signals get their default actions, so a SIGPIPE or SIGTERM ends the command
    // instead of being ignored or held back.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray command = ACommand.toLocal8Bit();
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // The argument list is sh, -c and the command, closed by nullptr; the command buffer stays
    // alive until the spawn has copied it.
    char* arguments[] = {shell, option, const_cast<char*>(command.constData()), nullptr};
    pid_t child = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror(spawnError).
    const int spawnError = posix_spawn(&child, shell, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        AError = QString::fromLocal8Bit(std::strerror(spawnError));
        return -1;
    }
    int status = 0;
    // waitpid is retried whenever a signal interrupts it.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            AError = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
    }
    // A normal exit returns its status from 0 to 255; a spawn failure, a wait failure or death by
    // a signal returns -1 with AError set.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    AError = QStringLiteral("ended by signal %1").arg(WTERMSIG(status));
    return -1;
}

// Carries out reboot requests, one at a time, on a thread of its own, so that whoever asks
// (an HTTP request, the overflow check) is answered at once.
#pragma once

#include "service/SystemMemory.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TRebooter {
public:
    // ACommand: a shell command that reboots the machine; empty: a reboot is only logged.
    // ADisableShutdown: every reboot is only logged. AReserve is released before the command
    // runs and taken again (AReserveBytes) when the command fails.
    TRebooter(QString ACommand, bool ADisableShutdown, TCommittedMemory& AReserve,
              qint64 AReserveBytes);
    ~TRebooter();
    TRebooter(const TRebooter&) = delete;
    TRebooter& operator=(const TRebooter&) = delete;

    // Thread-safe; returns at once. AReason tells in the log who asked.
    void Request(const QString& AReason);

private:
    void Run();
    void Reboot(const QString& AReason);

    const QString FCommand;
    const bool FDisableShutdown;
    TCommittedMemory& FReserve;
    const qint64 FReserveBytes;

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<QString> FRequests; // guarded by FLock
    bool FStopping = false;        // guarded by FLock
    std::thread FThread;
};

// Runs a command with /bin/sh -c and waits for it; returns its exit code, or -1 with AError set
// when it could not be started or did not exit normally.
int RunShellCommand(const QString& ACommand, QString& AError);

/*
 * Runs the periodic memory check on a thread of its own. The constructor starts that thread, and
 * the destructor stops it and joins it.
 */
#include "service/OverflowWatch.h"

#include "service/Rebooter.h"
#include "service/ServiceLog.h"
#include "service/ServiceMetrics.h"
#include "service/SystemMemory.h"

TOverflowWatch::TOverflowWatch(qint64 ACheckBytes, std::chrono::milliseconds AInterval,
                               TRebooter& ARebooter, TServiceMetrics& AMetrics)
    : FCheckBytes(ACheckBytes), FInterval(AInterval), FRebooter(ARebooter), FMetrics(AMetrics),
      FThread([this] { Run(); }) {}

TOverflowWatch::~TOverflowWatch() {
    {
        const std::lock_guard guard(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TOverflowWatch::Run() {
    std::unique_lock lock(FLock);
    // wait_for returns true only once FStopping is set, so the destructor ends the wait at once
    // rather than after a full interval; each plain timeout runs one check.
    while (!FWake.wait_for(lock, FInterval, [this] { return FStopping; })) {
        // Unlocked during the check, so the destructor can set FStopping meanwhile.
        lock.unlock();
        ++FMetrics.OverflowChecks;
        if (!CanCommitMemory(FCheckBytes)) {
            ++FMetrics.Overflows;
            LogLine(QStringLiteral("Memory overflow: cannot allocate %1 bytes").arg(FCheckBytes));
            // The request only queues a reason for the rebooter's thread, so this loop goes on
            // checking.
            FRebooter.Request(QStringLiteral("memory overflow"));
        }
        lock.lock();
    }
}

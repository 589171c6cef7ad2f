#include "remoteclient/core/CheckWorkerPool.h"

#include "remote_core/MonitorTestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

TEST(CheckWorkerPool, RunsAtMostItsWorkersAtOnceAndCompletesOnTheOwningThread) {
    TCheckWorkerPool pool(4);
    std::atomic<int> running = 0;
    std::atomic<int> mostRunning = 0;
    int completed = 0;
    int completedElsewhere = 0;
    for (int i = 0; i < 100; ++i)
        pool.Run(
            [&, i] {
                const int now = ++running;
                int most = mostRunning;
                while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
                if (i % 10 == 0)
                    throw std::runtime_error("a check that raises still ends");
            },
            [&, i](bool finished) {
                EXPECT_EQ(finished, i % 10 != 0);
                ++completed;
                if (QThread::currentThread() != pool.thread())
                    ++completedElsewhere;
            });
    ASSERT_TRUE(WaitUntil([&] { return completed == 100; }));
    EXPECT_LE(mostRunning.load(), 4);
    EXPECT_EQ(completedElsewhere, 0);
    EXPECT_EQ(pool.PendingCount(), 0);
}

// Closing does not wait for a check that hangs (the work below runs until it is released after
// the pool is gone): queued work is dropped, the running one is left to finish on its own and
// its completion never runs.
TEST(CheckWorkerPool, DestructionDropsQueuedWorkAndDoesNotHangOnRunningWork) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto queuedRan = std::make_shared<std::atomic<int>>(0);
    bool completionRan = false;
    const int detachedBefore = TCheckWorkerPool::DetachedWorkers();
    {
        TCheckWorkerPool pool(1);
        pool.Run(
            [release] {
                while (!*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            },
            [&](bool) { completionRan = true; });
        for (int i = 0; i < 10; ++i)
            pool.Run([queuedRan] { ++*queuedRan; }, [&](bool) { completionRan = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached while the first work still runs: closing did not wait for it.
    EXPECT_EQ(TCheckWorkerPool::DetachedWorkers(), detachedBefore + 1);
    *release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
    EXPECT_EQ(queuedRan->load(), 0);
    EXPECT_FALSE(completionRan);
}

/*
 * Tests the threading helpers: calls handed to the primary thread, background tasks tracked by a
 * process-wide task manager, and pooled and queued tasks whose handlers run in the primary thread.
 * It also covers the error handler for failed tasks, a thread that runs its handler once per
 * request, and a watcher that reports QReadWriteLock hooks held past a threshold. Most tests post
 * work from a std::thread and then drive the primary thread's event loop with PumpEventsUntil, or
 * make the manager wait or be freed, so that the posted work runs.
 */
#include "common/ThreadTools.h"

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <latch>

using namespace std::chrono_literals;

namespace {

// Runs the primary thread's event loop until ADone holds; false after ALimit.
bool PumpEventsUntil(const std::function<bool()>& ADone, std::chrono::milliseconds ALimit = 10s) {
    // The limit keeps a test from hanging when the awaited work never comes; each round handles
    // events for at most 5 ms, then checks again.
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Records, under a lock, which jobs ran and in which threads. Plain standard containers: Qt's
// implicitly shared ones check their sharing with relaxed loads, which the thread sanitizer
// rightly cannot order.
class TJobLog {
public:
    void Record(const QString& AJob) {
        std::lock_guard guard(FLock);
        FJobs.push_back(AJob.toStdString());
        // The thread is recorded so tests can check where each job ran.
        FThreads.push_back(QThread::currentThread());
    }
    QStringList Jobs() const {
        std::lock_guard guard(FLock);
        QStringList jobs;
        for (const std::string& job : FJobs)
            jobs << QString::fromStdString(job);
        return jobs;
    }
    std::vector<QThread*> Threads() const {
        std::lock_guard guard(FLock);
        return FThreads;
    }
    int Count() const {
        std::lock_guard guard(FLock);
        return static_cast<int>(FJobs.size());
    }
    TNotifyEvent Job(const QString& AJob) {
        // The job text is copied into the handler as a std::string, so the handler does not refer
        // to the caller's QString; the log itself must outlive the handler.
        return [this, job = AJob.toStdString()](QObject*) { Record(QString::fromStdString(job)); };
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FJobs;
    std::vector<QThread*> FThreads;
};

QThread* PrimaryThread() {
    return QCoreApplication::instance()->thread();
}

// Each test gets a fresh process-wide manager, freed at its end.
class ThreadTools : public ::testing::Test {
protected:
    // Freeing after each test keeps the tasks, pooled threads and handlers of one test from
    // reaching the next.
    void TearDown() override { FreeRunningTasksManager(); }
};

TEST_F(ThreadTools, RunInPrimaryThreadRunsThereAndCarriesExceptionsBack) {
    QThread* ranIn = nullptr;
    QString failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Called from a worker, the call blocks until the primary thread has run it, which happens
        // while the test pumps events; a thrown Exception comes back to the worker's call.
        RunInPrimaryThread([&] { ranIn = QThread::currentThread(); });
        try {
            RunInPrimaryThread([] { throw Exception(QStringLiteral("broken in primary")); });
        } catch (const Exception& e) {
            failure = e.Message();
        }
        done = true;
    });
    EXPECT_TRUE(PumpEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranIn, PrimaryThread());
    EXPECT_EQ(failure, QStringLiteral("broken in primary"));

    // In the primary thread itself the call is direct.
    bool direct = false;
    RunInPrimaryThread([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST_F(ThreadTools, BackgroundTaskRunsOnceListedAndKeepsItsInterface) {
    QObject sender;
    std::latch release(1);
    std::atomic<QObject*> seenSender{nullptr};
    std::atomic<bool> otherThread{false};
    auto kept = std::make_shared<IInterface>();
    std::weak_ptr<IInterface> keptWatch = kept;
    TRunBackgroundTask::Create(
        std::move(kept),
        [&](QObject* ASender) {
            seenSender = ASender;
            otherThread = QThread::currentThread() != PrimaryThread();
            release.wait();
        },
        &sender);
    // Creating a background task also creates the manager, which lists the task while it runs.
    const auto manager = GetRunningTasksManager(false);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->TaskCount(), 1);
    // The task holds the passed interface until it finishes; after the wait returns, that last
    // reference is gone.
    EXPECT_FALSE(keptWatch.expired());
    release.count_down();
    // Without a limit the wait returns true once every listed task has ended.
    EXPECT_TRUE(manager->WaitForBackgroundTasks());
    EXPECT_EQ(seenSender.load(), &sender);
    EXPECT_TRUE(otherThread);
    EXPECT_TRUE(keptWatch.expired());

    // Without a sender the task itself is the sender.
    std::atomic<bool> senderIsTask{false};
    TRunBackgroundTask::Create(
        [&](QObject* ASender) {
            senderIsTask = dynamic_cast<TRunBackgroundTask*>(ASender) != nullptr;
        },
        nullptr);
    EXPECT_TRUE(manager->WaitForBackgroundTasks());
    EXPECT_TRUE(senderIsTask);
}

TEST_F(ThreadTools, WaitForBackgroundTasksGivesUpAfterItsLimit) {
    std::latch release(1);
    TRunBackgroundTask::Create([&](QObject*) { release.wait(); }, nullptr);
    const auto manager = GetRunningTasksManager(false);
    // After 50 ms with the task still blocked, the wait reports failure and the task stays listed.
    EXPECT_FALSE(manager->WaitForBackgroundTasks(50ms));
    EXPECT_EQ(manager->TaskCount(), 1);
    release.count_down();
    EXPECT_TRUE(manager->WaitForBackgroundTasks());
}

TEST_F(ThreadTools, PrimaryThreadTaskRunsInThePrimaryThread) {
    TJobLog log;
    // A primary-thread task runs through the event loop and does not create the task manager.
    TRunPrimaryThreadTask::Create(log.Job(QStringLiteral("job")), nullptr);
    EXPECT_TRUE(PumpEventsUntil([&] { return log.Count() == 1; }));
    EXPECT_EQ(log.Threads(), std::vector<QThread*>({PrimaryThread()}));
    EXPECT_EQ(GetRunningTasksManager(false), nullptr);
}

TEST_F(ThreadTools, PooledCallFromPrimaryThreadRunsAtOnceWithoutThread) {
    const auto manager = GetRunningTasksManager(true);
    QObject* seen = nullptr;
    manager->InvokePooledPrimaryThreadTask([&](QObject* ASender) { seen = ASender; }, nullptr);
    // From the primary thread the handler runs at once with the manager as sender, and no pooled
    // thread is started.
    EXPECT_EQ(seen, manager.get());
    EXPECT_EQ(manager->PoolCount(), 0);
}

TEST_F(ThreadTools, NewPooledThreadIsNeverHandedASecondJobBeforeItsFirst) {
    const auto manager = GetRunningTasksManager(true);
    TJobLog log;
    // The primary thread does not serve while the jobs are handed out, so every new thread is
    // still busy with its first job when the next call comes.
    std::thread worker([&] {
        // Each call finds every pooled thread busy, because the primary thread is not yet serving
        // their jobs, so each call adds a thread: five calls give five threads.
        for (int i = 0; i < 5; ++i)
            manager->InvokePooledPrimaryThreadTask(log.Job(QString::number(i)), nullptr);
    });
    worker.join();
    EXPECT_EQ(manager->PoolCount(), 5);
    EXPECT_TRUE(PumpEventsUntil([&] { return log.Count() == 5; }));
    QStringList jobs = log.Jobs();
    jobs.sort();
    EXPECT_EQ(jobs, QStringList({"0", "1", "2", "3", "4"}));
    // Pooled threads hand their jobs on, so every job runs in the primary thread. The order across
    // threads is not fixed, hence the sort above.
    EXPECT_THAT(log.Threads(), ::testing::Each(PrimaryThread()));

    // Idle threads are reused.
    EXPECT_TRUE(WaitForCondition([&] { return manager->IdlePoolCount() == 5; }, 10s));
    std::thread again(
        [&] { manager->InvokePooledPrimaryThreadTask(log.Job(QStringLiteral("again")), nullptr); });
    again.join();
    EXPECT_TRUE(PumpEventsUntil([&] { return log.Count() == 6; }));
    EXPECT_EQ(manager->PoolCount(), 5);
}

TEST_F(ThreadTools, QueuedTasksRunInOrderInThePrimaryThread) {
    const auto manager = GetRunningTasksManager(true);
    TJobLog log;
    QObject sender;
    QObject* seenSender = nullptr;
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            manager->InvokeQueuedPrimaryThreadTask(log.Job(QString::number(i)), nullptr);
        // A final task with a sender marks the end: since the queue keeps its order, seeing that
        // sender means all twenty jobs before it have run.
        manager->InvokeQueuedPrimaryThreadTask([&](QObject* ASender) { seenSender = ASender; },
                                               &sender);
    });
    worker.join();
    EXPECT_TRUE(PumpEventsUntil([&] { return seenSender != nullptr; }));
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QString::number(i);
    EXPECT_EQ(log.Jobs(), expected);
    EXPECT_THAT(log.Threads(), ::testing::Each(PrimaryThread()));
    EXPECT_EQ(seenSender, &sender);
}

TEST_F(ThreadTools, WaitForPrimaryThreadTasksRunsEverythingPendingWithoutDeadlock) {
    const auto manager = GetRunningTasksManager(true);
    TJobLog log;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            manager->InvokeQueuedPrimaryThreadTask(log.Job(QStringLiteral("queued")), nullptr);
            manager->InvokePooledPrimaryThreadTask(log.Job(QStringLiteral("pooled")), nullptr);
        }
    });
    worker.join();
    // No event loop runs here: pooled threads waiting for the primary thread are served while
    // the pool is freed.
    manager->WaitForPrimaryThreadTasks();
    EXPECT_EQ(manager->PoolCount(), 0);
    EXPECT_EQ(log.Jobs().count(QStringLiteral("pooled")), 3);
    EXPECT_EQ(log.Jobs().count(QStringLiteral("queued")), 3);
    EXPECT_THAT(log.Threads(), ::testing::Each(PrimaryThread()));
}

TEST_F(ThreadTools, FreeingTheManagerRunsQueuedTasks) {
    TJobLog log;
    std::thread worker([&] {
        GetRunningTasksManager(true)->InvokeQueuedPrimaryThreadTask(log.Job("last"), nullptr);
    });
    worker.join();
    // Freeing the manager runs the pending queued job first and leaves no manager behind.
    FreeRunningTasksManager();
    EXPECT_EQ(log.Jobs(), QStringList({"last"}));
    EXPECT_EQ(GetRunningTasksManager(false), nullptr);
}

TEST_F(ThreadTools, HandlerFailuresGoToOnTaskErrorAndNeverStopTheQueue) {
    const auto manager = GetRunningTasksManager(true);
    TJobLog errors;
    // The handler receives the Exception thrown by queued, pooled and background handlers alike:
    // three failures, three records.
    manager->SetOnTaskError([&](const Exception& AError) { errors.Record(AError.Message()); });
    TJobLog log;
    const TNotifyEvent failing = [](QObject*) { throw Exception(QStringLiteral("job failed")); };
    std::thread worker([&] {
        manager->InvokeQueuedPrimaryThreadTask(failing, nullptr);
        manager->InvokePooledPrimaryThreadTask(failing, nullptr);
        TRunBackgroundTask::Create(failing, nullptr);
    });
    worker.join();
    EXPECT_TRUE(PumpEventsUntil([&] { return errors.Count() == 3; }));
    EXPECT_THAT(errors.Jobs(), ::testing::Each(QStringLiteral("job failed")));

    // Without a handler a failure is only written out: the queue goes on with the next task.
    manager->SetOnTaskError(nullptr);
    std::thread second([&] {
        manager->InvokeQueuedPrimaryThreadTask(failing, nullptr);
        manager->InvokeQueuedPrimaryThreadTask(log.Job(QStringLiteral("after")), nullptr);
    });
    second.join();
    // A task placed after the failed one still runs, which shows the queue goes on.
    EXPECT_TRUE(PumpEventsUntil([&] { return log.Count() == 1; }));
}

TEST_F(ThreadTools, RepeatingThreadRunsOncePerRequest) {
    std::atomic<int> calls{0};
    std::atomic<QObject*> sender{nullptr};
    TRepeatingTaskThread thread([&](QObject* ASender) {
        sender = ASender;
        if (++calls == 1)
            throw Exception(QStringLiteral("first call fails"));
    });
    // Two requests give two calls. The first call's exception does not stop the thread, as the
    // third request shows, and the sender is the thread object.
    thread.InvokeAsync();
    thread.InvokeAsync();
    EXPECT_TRUE(WaitForCondition([&] { return calls == 2; }, 10s));
    // A failed call does not end the thread.
    thread.InvokeAsync();
    EXPECT_TRUE(WaitForCondition([&] { return calls == 3; }, 10s));
    EXPECT_EQ(sender.load(), &thread);
}

TEST_F(ThreadTools, StoppingRepeatingThreadWaitingForPrimaryThreadDoesNotDeadlock) {
    std::atomic<bool> entered{false};
    std::atomic<bool> jobRan{false};
    auto thread = std::make_unique<TRepeatingTaskThread>([&](QObject*) {
        entered = true;
        RunInPrimaryThread([&] { jobRan = true; });
    });
    thread->InvokeAsync();
    // The thread is now waiting for the primary thread, which does not run its event loop.
    while (!entered)
        std::this_thread::sleep_for(1ms);
    // The extra wait gives the thread time to post its request to the primary thread before the
    // reset.
    std::this_thread::sleep_for(20ms);
    // Destroying the thread while its handler waits on the primary thread still gets that request
    // served, so the job has run when the reset returns.
    thread.reset();
    EXPECT_TRUE(jobRan);
}

// ---------------------------------------------------------------------------------------------
// Lock watcher

TEST(TickArithmetic, AgesAcrossTheWrapAndThresholdsAfterPauses) {
    struct TAge {
        quint32 Now, Tick, Age;
    };
    // Ages are the tick difference modulo 2^32: 5 minus 0xFFFFFFFB wraps to 10, and 34000 minus
    // 0xFFFFF000 is 4096 plus 34000, giving 38096.
    for (const TAge& c : {TAge{100, 40, 60}, TAge{5, 0xFFFFFFFBu, 10}, TAge{0, 0xFFFFFFFFu, 1},
                          TAge{34000, 0xFFFFF000u, 38096}})
        EXPECT_EQ(TickAge(c.Now, c.Tick), c.Age) << c.Now << " " << c.Tick;
    struct TThreshold {
        quint32 Wait, Threshold;
    };
    // In these cases the threshold is the larger of 30000 and the wait plus 1000, with the largest
    // wait kept at the top value instead of wrapping.
    for (const TThreshold& c : {TThreshold{15000, 30000}, TThreshold{29500, 30500},
                                TThreshold{300000, 301000}, TThreshold{0xFFFFFFFFu, 0xFFFFFFFFu}})
        EXPECT_EQ(FrozenThreshold(c.Wait), c.Threshold) << c.Wait;
}

// A watcher on a hand-driven tick count; its own cycle is long enough never to come in a test
// unless asked for.
class LockWatcher : public ::testing::Test {
protected:
    // Ticks come from FTicks, which the tests move by hand, so ages are exact; the one-hour cycle
    // keeps the watcher's own checks out of the way.
    explicit LockWatcher(std::chrono::milliseconds ACycle = 1h)
        : FWatcher([this] { return FTicks.load(); }, ACycle) {
        // Every report is checked to come from the watcher with the caption "Error" and no flags,
        // then stored under the lock.
        FWatcher.SetOnLogError([this](QObject* ASender, const QString& ACaption,
                                      const QString& AMessage, const QList<int>& AFlags) {
            std::lock_guard guard(FLock);
            EXPECT_EQ(ASender, &FWatcher);
            EXPECT_EQ(ACaption, QStringLiteral("Error"));
            EXPECT_TRUE(AFlags.isEmpty());
            FReports.push_back(AMessage.toStdString());
        });
    }
    QStringList TakeReports() {
        std::lock_guard guard(FLock);
        QStringList reports;
        for (const std::string& report : std::exchange(FReports, {}))
            reports << QString::fromStdString(report);
        return reports;
    }
    QString Report(const char* AKind, int ASeconds) {
        // Only the start of a report is compared, because the stack text after it varies; ages are
        // given in whole seconds.
        return QStringLiteral("QReadWriteLock %1 frozen for %2 seconds. Frozen thread id: %3, "
                              "Frozen stack: ")
            .arg(QString::fromUtf8(AKind))
            .arg(ASeconds)
            .arg(CurrentThreadId());
    }

    std::atomic<quint32> FTicks{1000};
    std::mutex FLock;
    std::vector<std::string> FReports; // see TJobLog
    QReadWriteLock FLockUnderWatch;
    TCriticalSectionWatcher FWatcher;
};

// Matches any value that has a startsWith method, here the report strings.
MATCHER_P(StartsWith, prefix, "") {
    return arg.startsWith(prefix);
}

TEST_F(LockWatcher, HeldLockIsReportedUntilReleased) {
    FWatcher.BeforeReadBegin(&FLockUnderWatch);
    FWatcher.AfterReadBegin(&FLockUnderWatch);
    FTicks += 20000;
    // At 20 seconds the lock is still under the 30000 threshold, so nothing is reported.
    FWatcher.CheckFrozenSections(30000);
    EXPECT_TRUE(TakeReports().isEmpty());

    FTicks += 20500;
    // At 40.5 seconds the lock is over the threshold and is reported as 40 seconds; each check
    // reports it again while it stays held.
    FWatcher.CheckFrozenSections(30000);
    FWatcher.CheckFrozenSections(30000);
    EXPECT_THAT(TakeReports(),
                ::testing::ElementsAre(StartsWith(Report("AfterReadBeginTick", 40)),
                                       StartsWith(Report("AfterReadBeginTick", 40))));

    FWatcher.AfterReadEnd(&FLockUnderWatch);
    // AfterReadEnd removes the entry, so later checks have nothing to report.
    EXPECT_EQ(FWatcher.ItemCount(), 0);
    FWatcher.CheckFrozenSections(30000);
    EXPECT_TRUE(TakeReports().isEmpty());
}

TEST_F(LockWatcher, WaitingForALockIsReportedByItsBeforeTickAcrossTheWrap) {
    // Tick 0 means "not set"; a hook at tick 0 still counts.
    FTicks = 0;
    FWatcher.BeforeWriteBegin(&FLockUnderWatch);
    FTicks = 0xFFFFF000u;
    FWatcher.BeforeReadBegin(&FLockUnderWatch);
    FTicks = 32000;
    // The read wait began 4096 ticks before the wrap, so it is 36096 ticks old and reported as 36
    // seconds; the threshold here is 30000.
    FWatcher.CheckFrozenSections(FrozenThreshold(15000));
    EXPECT_THAT(TakeReports(),
                ::testing::ElementsAre(StartsWith(Report("BeforeReadBeginTick", 36)),
                                       StartsWith(Report("BeforeWriteBeginTick", 31))));
    // Both hooks on the one lock from this thread share a single section entry, which holds a
    // captured call stack.
    ASSERT_EQ(FWatcher.Sections().size(), 1u);
    EXPECT_FALSE(FWatcher.Sections().front().CallStack().isEmpty());
}

TEST_F(LockWatcher, PauseLongerThanTheCycleRaisesTheThreshold) {
    FWatcher.BeforeWriteBegin(&FLockUnderWatch);
    FWatcher.AfterWriteBegin(&FLockUnderWatch);
    // A cycle wait of 300000 gives a threshold of 301000, so 200 seconds held is not frozen, but
    // 302 seconds is.
    FTicks += 200000;
    // The machine slept for five minutes during the cycle's wait.
    FWatcher.CheckFrozenSections(FrozenThreshold(300000));
    EXPECT_TRUE(TakeReports().isEmpty());
    FTicks += 102000;
    FWatcher.CheckFrozenSections(FrozenThreshold(300000));
    EXPECT_THAT(TakeReports(),
                ::testing::ElementsAre(StartsWith(Report("AfterWriteBeginTick", 302))));
}

TEST_F(LockWatcher, HooksOutOfOrderAreAssertionFailures) {
    // Each After hook needs its matching Before hook. An After hook without it, a second
    // AfterReleaseEnd, or ending a read that only began waiting all raise EAssertionFailed.
    EXPECT_THROW(FWatcher.AfterReadBegin(&FLockUnderWatch), EAssertionFailed);
    FWatcher.BeforeAcquireBegin(&FLockUnderWatch);
    FWatcher.AfterAcquireBegin(&FLockUnderWatch);
    FWatcher.AfterReleaseEnd(&FLockUnderWatch);
    EXPECT_THROW(FWatcher.AfterReleaseEnd(&FLockUnderWatch), EAssertionFailed);
    FWatcher.BeforeReadBegin(&FLockUnderWatch);
    EXPECT_THROW(FWatcher.AfterReadEnd(&FLockUnderWatch), EAssertionFailed);
}

class LockWatcherCycling : public LockWatcher {
protected:
    // A 5 ms cycle makes the watcher run its checks by itself.
    LockWatcherCycling() : LockWatcher(5ms) {}
};

TEST_F(LockWatcherCycling, IdleWatcherReportsNothingAndAFrozenLockIsReportedByTheCycle) {
    // Three cycles over no held lock must report nothing.
    EXPECT_TRUE(WaitForCondition([&] { return FWatcher.CycleCount() >= 3; }, 10s));
    EXPECT_TRUE(TakeReports().isEmpty());

    FWatcher.BeforeReadBegin(&FLockUnderWatch);
    FWatcher.AfterReadBegin(&FLockUnderWatch);
    FTicks += 40000;
    QStringList reports;
    EXPECT_TRUE(WaitForCondition(
        [&] {
            // Reports are gathered across rounds, because TakeReports empties the store each time.
            reports += TakeReports();
            return !reports.isEmpty();
        },
        10s));
    // The cycle may report more than once before the wait ends, and each report gives the same 40
    // seconds.
    EXPECT_THAT(reports, ::testing::Each(StartsWith(Report("AfterReadBeginTick", 40))));
}

TEST(LockWatcherLifetime, StopAndFreeLetsTheThreadFreeItself) {
    auto* watcher = new TCriticalSectionWatcher();
    std::atomic<bool> destroyed{false};
    // A direct connection sets the flag at the moment of destruction, in whichever thread that
    // happens.
    QObject::connect(
        watcher, &QObject::destroyed, watcher, [&] { destroyed = true; }, Qt::DirectConnection);
    // StopAndFree does not delete the watcher at once; its thread frees it later, so the test
    // waits for the destroyed signal.
    watcher->StopAndFree();
    EXPECT_TRUE(WaitForCondition([&] { return destroyed.load(); }, 10s));
}

} // namespace

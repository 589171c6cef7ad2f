// Thread tools: running a handler in a thread of its own, getting a handler run in the primary
// (GUI) thread from any thread (a short-lived thread per call, a pool of reusable threads, or a
// queue served by one thread), all bookkept by one process-wide manager; and a watcher that
// reports locks held or waited for longer than a threshold.
//
// "Run in the primary thread and wait" is RunInPrimaryThread: the request goes into a queue that
// the primary thread serves from its event loop, and also while it waits for one of the threads
// here, so that stopping a thread that is itself waiting for the primary thread cannot deadlock.
#pragma once

#include "common/Errors.h"
#include "common/LiteTools.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

class QThread;

// A handler taking the object that raised the event.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// Gets the library exceptions that task handlers raise.
using TOnTaskErrorMessage = std::function<void(const Exception& AError)>;
using TOnMessageEvent = std::function<void(QObject* Sender, const QString& ACaption,
                                           const QString& AMessage, const QList<int>& AFlags)>;

// ---------------------------------------------------------------------------------------------
// The primary thread

// Whether the calling thread is the application's (the QCoreApplication object's) thread.
bool IsInPrimaryThread();
// Runs AProc in the primary thread and returns when it has run; an exception AProc raises is
// raised again in the caller. In the primary thread itself AProc runs at once. Needs a
// QCoreApplication; the primary thread must be running its event loop or waiting in one of the
// waits of this module.
void RunInPrimaryThread(const std::function<void()>& AProc);
// Creates, in the primary thread, the object whose queued calls wake it, so that no worker
// creates it and hands it over through Qt's event queue (which the thread sanitizer cannot see).
// Programs and test mains call it once at start; later calls do nothing.
void PreparePrimaryThreadWaker();
// For the primary thread: runs the RunInPrimaryThread requests that are waiting.
void ServePrimaryThreadRequests();
// Waits until ADone() holds, or until ALimit has passed (no limit when absent), and returns
// whether it holds. In the primary thread, RunInPrimaryThread requests are served meanwhile.
// ADone is polled whenever WakePrimaryThreadWaiters is called, and at least every 10 ms.
bool WaitForCondition(const std::function<bool()>& ADone,
                      std::optional<std::chrono::milliseconds> ALimit = std::nullopt);
// Tells WaitForCondition callers that something they may wait for has changed.
void WakePrimaryThreadWaiters();

// The calling thread's system identifier.
quint32 CurrentThreadId();

// ---------------------------------------------------------------------------------------------
// Event objects

// A signal that threads wait for: with manual reset it stays set until Reset; with automatic
// reset one successful wait unsets it.
class TSyncEvent {
public:
    enum class TReset { Manual, Automatic };
    TSyncEvent(TReset AReset, bool AInitiallySet)
        : FManual(AReset == TReset::Manual), FSet(AInitiallySet) {}
    TSyncEvent(const TSyncEvent&) = delete;
    TSyncEvent& operator=(const TSyncEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was set within ATimeout.
    bool WaitFor(std::chrono::milliseconds ATimeout);

private:
    const bool FManual;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FSet;
};

// ---------------------------------------------------------------------------------------------
// The thread class

// A thread running Execute once. Created unstarted; Start runs it. Destroying a running thread
// tells it to stop and waits for it; a thread marked to free itself is deleted in its own thread
// when Execute ends. An exception that ends Execute is kept as FatalException (and written as a
// warning when the thread frees itself, since nobody can read it then).
class TThread : public QObject {
public:
    TThread();
    ~TThread() override;

    void Start();
    // Tells Execute to stop; it looks at Terminated() when it can.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Started() const;
    bool Finished() const;
    // Waits for Execute to end. In the primary thread, primary-thread requests are served
    // meanwhile. Not for threads that free themselves.
    void WaitFor();
    // Makes the thread delete itself when Execute ends; deletes it at once when it never started
    // or has ended. The caller must not touch the object afterwards.
    void FreeWhenFinished();
    // The system identifier of the thread, 0 before it runs.
    quint32 ThreadId() const { return FThreadId.load(); }
    std::exception_ptr FatalException() const;

protected:
    virtual void Execute() = 0;
    // Called by Terminate, to wake a thread that waits for something.
    virtual void TerminatedSet() {}
    // For Execute: delete the object when Execute ends.
    void SetFreeOnTerminate();
    // Tells the thread to stop and waits for it. Each derived destructor calls it first, while
    // the state that Execute uses still exists; it does nothing in the thread itself.
    void StopThread();

private:
    void ThreadProc();

    mutable std::mutex FLock;
    std::thread FThread;
    bool FStarted = false;
    bool FFinished = false;
    bool FFreeOnTerminate = false;
    std::exception_ptr FFatalException;
    std::atomic<bool> FTerminated{false};
    std::atomic<quint32> FThreadId{0};
};

// ---------------------------------------------------------------------------------------------
// Tasks

class TRunningTasksManager;

// Runs a handler once in a thread of its own; the task frees itself when the handler returns.
// Running background tasks are listed in the manager (created if there is none).
class TRunBackgroundTask : public TThread {
public:
    // Starts a task calling AEvent with ASender, or with the task itself when ASender is null.
    static void Create(TNotifyEvent AEvent, QObject* ASender);
    // The same, holding AKeepInterface for the task's life.
    static void Create(IInterfacePtr AKeepInterface, TNotifyEvent AEvent, QObject* ASender);
    ~TRunBackgroundTask() override;

    QObject* Sender() const;
    void SetSender(QObject* ASender);
    IInterfacePtr KeepInterace() const;

protected:
    enum class TListing { Listed, Unlisted };
    TRunBackgroundTask(TListing AListing, IInterfacePtr AKeepInterface, TNotifyEvent AEvent,
                       QObject* ASender);
    void Execute() override;
    // Calls AEvent with ASender, or with the task when ASender is null. A library exception goes
    // to the manager's OnTaskError when one is set; otherwise, and for other exceptions, it is
    // raised again.
    void CallEvent(const TNotifyEvent& AEvent, QObject* ASender);
    // Takes the event and sender and clears the event.
    std::pair<TNotifyEvent, QObject*> TakeEvent();
    void StoreEvent(TNotifyEvent AEvent, QObject* ASender);

    mutable std::mutex FFieldLock;

private:
    QObject* FSender;
    TNotifyEvent FEvent;
    IInterfacePtr FKeepInterface;
    std::shared_ptr<TRunningTasksManager> FManager; // set while the task is listed
};

// Runs a handler once in the primary thread, through a thread of its own that waits for it; the
// task frees itself afterwards. Not listed in the manager.
class TRunPrimaryThreadTask : public TRunBackgroundTask {
public:
    static void Create(TNotifyEvent AEvent, QObject* ASender);
    static void Create(IInterfacePtr AKeepInterface, TNotifyEvent AEvent, QObject* ASender);
    ~TRunPrimaryThreadTask() override;

protected:
    TRunPrimaryThreadTask(IInterfacePtr AKeepInterface, TNotifyEvent AEvent, QObject* ASender);
    void Execute() override;
    // Calls the stored event (then clears it, also on failure) in the calling thread.
    void RunEvent();
};

// A reusable thread of the manager's pool: runs each job handed to it in the primary thread.
// It is created with its first job, so it counts as busy until that job has run, and a job is
// handed only to a thread that is idle, under the thread's own lock.
class TPooledRunPrimaryThreadTask : public TRunPrimaryThreadTask {
public:
    TPooledRunPrimaryThreadTask(TNotifyEvent AEvent, QObject* ASender,
                                std::function<void()> AOnIdle = {});
    // Drops a job not yet taken, stops the thread and waits for it.
    ~TPooledRunPrimaryThreadTask() override;

    // Hands a job to the thread if it is idle; false when it is busy.
    bool TryHandJob(TNotifyEvent AEvent, QObject* ASender);
    bool IsIdle() const;
    // Runs, in the primary thread, a job that was handed to the thread but not taken yet.
    void RunPendingJob();

    // How long an idle thread sleeps before it looks at its state again.
    static constexpr std::chrono::milliseconds IdleWait{30000};

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    enum class TJobState { Idle, Handed, Running };
    void FinishJob();

    std::condition_variable FPoolSignal; // a job was handed, or the thread must stop
    TJobState FJobState = TJobState::Handed;
    std::function<void()> FOnIdle;
};

// A thread that calls its handler once for every InvokeAsync, in order, never losing a request
// that arrives while it is busy.
class TRepeatingTaskThread : public TThread {
public:
    explicit TRepeatingTaskThread(TNotifyEvent AOnRepeatingTask);
    // Stops the thread, serving primary-thread requests meanwhile when called in the primary
    // thread, so that a handler waiting for the primary thread can finish.
    ~TRepeatingTaskThread() override;

    void InvokeAsync();
    const TNotifyEvent& OnRepeatingTask() const { return FOnRepeatingTask; }
    // Tells the thread to stop and waits for it, as the destructor does; requests after this
    // are not run.
    void Stop();

    static constexpr std::chrono::milliseconds IdleWait{30000};

protected:
    struct TDeferStart {};
    // For derived classes, which start the thread once they are fully constructed.
    TRepeatingTaskThread(TNotifyEvent AOnRepeatingTask, TDeferStart);
    void Execute() override;
    void TerminatedSet() override;

private:
    void CallHandler();

    TSyncEvent FSignal{TSyncEvent::TReset::Automatic, false};
    TSyncEvent FStopped{TSyncEvent::TReset::Manual, true};
    const TNotifyEvent FOnRepeatingTask;
    std::atomic<qint32> FRepeatCount{0};
};

// Runs queued (sender, handler) pairs in the primary thread, oldest first, through one thread.
class TPrimaryThreadTaskQueue : public TRepeatingTaskThread {
public:
    TPrimaryThreadTaskQueue();
    ~TPrimaryThreadTaskQueue() override;

    void InvokeAsync(QObject* ASender, TNotifyEvent AEvent);
    // Hands RunNextQueuedTask to the primary thread and waits for it.
    void ProcessQueuedTask();
    // Runs the oldest pair, if any, in the calling thread.
    void RunNextQueuedTask();
    // For the primary thread: runs every queued pair.
    void PrimaryThreadWaitForTasks();
    int Count() const;

private:
    struct TQueuedTask {
        QObject* Sender;
        TNotifyEvent Event;
    };
    mutable std::mutex FLock;
    std::deque<TQueuedTask> FTaskQueue;
};

// Bookkeeping of background tasks, the pool of primary-thread threads and the queue.
class TRunningTasksManager : public QObject {
public:
    // The pool grows to at most this many threads.
    static constexpr int MaxPoolSize = 31;

    TRunningTasksManager();
    // Shutdown, if not done yet.
    ~TRunningTasksManager() override;

    void AddTask(TRunBackgroundTask* ATask);
    void RemoveTask(TRunBackgroundTask* ATask);
    int TaskCount() const;
    int PoolCount() const;
    // Pooled threads waiting for a job.
    int IdlePoolCount() const;
    // Whether the calling thread is the primary thread: the application's thread (or, without
    // an application object, the thread that created the manager).
    bool IsPrimaryThread() const;

    // Queues ANotify to run in the primary thread; returns at once, from any thread.
    void InvokeQueuedPrimaryThreadTask(TNotifyEvent ANotify, QObject* ASender);
    // Runs ANotify at once in the primary thread; from another thread hands it to an idle pooled
    // thread (or a new one) and returns.
    void InvokePooledPrimaryThreadTask(TNotifyEvent ANotify, QObject* ASender);
    // Waits until no background task is listed, at most ALimit; true when none is left.
    bool WaitForBackgroundTasks(std::chrono::milliseconds ALimit = std::chrono::seconds(30));
    // Runs the queued pairs and the jobs handed to pooled threads, and frees the pool.
    void WaitForPrimaryThreadTasks();
    // Drains the queue and the pool, waits for background tasks and stops the queue's thread.
    // The manager takes no further primary-thread tasks.
    void Shutdown();

    TOnTaskErrorMessage OnTaskError() const;
    void SetOnTaskError(TOnTaskErrorMessage AHandler);

private:
    QThread* const FPrimaryThread;
    std::atomic<bool> FShutDown{false};

    mutable std::mutex FTaskListLock;
    std::vector<TRunBackgroundTask*> FTaskList;

    mutable std::mutex FPoolLock;
    std::condition_variable FPoolIdle;
    std::vector<std::unique_ptr<TPooledRunPrimaryThreadTask>> FPrimaryTasksPool;

    std::unique_ptr<TPrimaryThreadTaskQueue> FPrimaryThreadTaskQueue;

    mutable std::mutex FErrorLock;
    TOnTaskErrorMessage FOnTaskError;
};

// The process-wide manager, or null when there is none and ACreate is false.
std::shared_ptr<TRunningTasksManager> GetRunningTasksManager(bool ACreate);
// Shuts the process-wide manager down (see TRunningTasksManager::Shutdown) and drops it.
void FreeRunningTasksManager();

// ---------------------------------------------------------------------------------------------
// Lock watcher

// A millisecond tick count that wraps at 2^32.
using TTickSource = std::function<quint32()>;
quint32 SystemTickCount();
// The ticks from ATick to ANow across the 32-bit wrap.
quint32 TickAge(quint32 ANow, quint32 ATick);
// The age above which a lock counts as frozen, after a wait that took AWaitTicks: at least
// 30 s, and more than the wait itself, so that a paused machine is not taken for frozen locks.
quint32 FrozenThreshold(quint32 AWaitTicks);

// What the watcher knows of one lock used by one thread.
class TSectionWatchItem {
public:
    TSectionWatchItem(const void* ASync, QString ASyncClassName, quint32 AThreadId)
        : FThreadId(AThreadId), FSync(ASync), FSyncClassName(std::move(ASyncClassName)) {}

    const void* Sync() const { return FSync; }
    const QString& SyncClassName() const { return FSyncClassName; }
    quint32 ThreadId() const { return FThreadId; }
    // Ticks; 0 means not set.
    quint32 BeforeReadBeginTick() const { return FBeforeReadBeginTick; }
    quint32 AfterReadBeginTick() const { return FAfterReadBeginTick; }
    quint32 BeforeWriteBeginTick() const { return FBeforeWriteBeginTick; }
    quint32 AfterWriteBeginTick() const { return FAfterWriteBeginTick; }
    qint32 ReadCount() const { return FReadCount; }
    qint32 WriteCount() const { return FWriteCount; }
    const QByteArray& CallStack() const { return FCallStack; }

private:
    friend class TCriticalSectionWatcher;
    quint32 FAfterReadBeginTick = 0;
    quint32 FAfterWriteBeginTick = 0;
    quint32 FThreadId;
    quint32 FBeforeReadBeginTick = 0;
    const void* FSync;
    QString FSyncClassName;
    quint32 FBeforeWriteBeginTick = 0;
    QByteArray FCallStack;
    qint32 FReadCount = 0;
    qint32 FWriteCount = 0;
};

class ECriticalSectionWatchTimeout : public Exception {
public:
    using Exception::Exception;
};

// The readable name of a lock object's class.
QString LockClassName(const std::type_info& AType);

// Lock classes call the hooks around their own operations with the lock as argument; the
// watcher's thread wakes every cycle (15 s) and reports, through OnLogError, every lock held or
// waited for longer than FrozenThreshold.
class TCriticalSectionWatcher : public TThread {
public:
    explicit TCriticalSectionWatcher(TTickSource ATicks = SystemTickCount,
                                     std::chrono::milliseconds ACycle = std::chrono::seconds(15));
    // Stops the thread and waits for it (which is immediate: the wait is woken).
    ~TCriticalSectionWatcher() override;

    TOnMessageEvent OnLogError() const;
    void SetOnLogError(TOnMessageEvent AHandler);

    template <class TLock> void BeforeReadBegin(const TLock* AMREW) {
        BeforeBegin(AMREW, LockClassName(typeid(*AMREW)), false);
    }
    void AfterReadBegin(const void* AMREW) { AfterBegin(AMREW, false); }
    void AfterReadEnd(const void* AMREW) { AfterEnd(AMREW, false); }
    template <class TLock> void BeforeWriteBegin(const TLock* AMREW) {
        BeforeBegin(AMREW, LockClassName(typeid(*AMREW)), true);
    }
    void AfterWriteBegin(const void* AMREW) { AfterBegin(AMREW, true); }
    void AfterWriteEnd(const void* AMREW) { AfterEnd(AMREW, true); }
    template <class TLock> void BeforeAcquireBegin(const TLock* ACritical) {
        BeforeWriteBegin(ACritical);
    }
    void AfterAcquireBegin(const void* ACritical) { AfterWriteBegin(ACritical); }
    void AfterReleaseEnd(const void* ACritical) { AfterWriteEnd(ACritical); }

    // One check of the watched items against AThreshold ticks; reports go to OnLogError.
    void CheckFrozenSections(quint32 AThreshold);
    int ItemCount() const;
    // A copy of the watched items.
    std::vector<TSectionWatchItem> Sections() const;
    // Cycles the thread has completed, for whoever wants to know that it is alive.
    int CycleCount() const { return FCycleCount.load(); }
    // Tells the thread to stop and lets it free itself; returns at once. The caller must not
    // touch the object afterwards.
    void StopAndFree();

protected:
    void Execute() override;
    void TerminatedSet() override { FSignal.Set(); }

private:
    void BeforeBegin(const void* ALock, const QString& AClassName, bool AWrite);
    void AfterBegin(const void* ALock, bool AWrite);
    void AfterEnd(const void* ALock, bool AWrite);
    // The tick count, never 0 (0 means "not set").
    quint32 Now() const;
    TSectionWatchItem* FindItem(const void* ALock, quint32 AThreadId) const;

    const TTickSource FTicks;
    const std::chrono::milliseconds FCycle;
    TOnMessageEvent FOnLogError;
    std::vector<std::unique_ptr<TSectionWatchItem>> FSections;
    mutable std::mutex FSync;
    TSyncEvent FSignal{TSyncEvent::TReset::Automatic, false};
    std::atomic<int> FCycleCount{0};
};

// The process-wide lock watcher, null when it is not running.
TCriticalSectionWatcher* CriticalSectionWatcher();
void StartCriticalSectionWatcher();
// Stops the process-wide watcher and waits for its thread.
void StopCriticalSectionWatcher();

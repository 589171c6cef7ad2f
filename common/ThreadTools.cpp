/*
 * Runs work in the Qt application's thread on behalf of other threads: RunInPrimaryThread queues a
 * request under GRequestLock and has a waker object serve the queue there, while WaitForCondition
 * lets a waiting primary thread serve requests itself. On top of this, TThread wraps std::thread
 * with start, terminate, wait and self-freeing, and the task classes run an event in the
 * background, in the primary thread, through a reusable pool, or once per queued request.
 * TRunningTasksManager lists the background tasks, owns the pool and the primary-thread queue, and
 * drains them at shutdown. The critical-section watcher records lock entry ticks per lock and
 * thread, and periodically reports sections held or awaited too long.
 */
#include "common/ThreadTools.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>
#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Primary-thread requests
//
// The queue, its lock and the completion flags are ours, so that the hand-over between threads
// is visible to the thread sanitizer; Qt only wakes the primary thread's event loop.

struct TPrimaryRequest {
    // The work to run; Error and Done are written by the serving thread under GRequestLock and
    // read by the requester.
    std::function<void()> Proc;
    std::exception_ptr Error;
    bool Done = false;
};

// Never destroyed: threads that free themselves may still wake waiters while the program's
// static objects are torn down at exit.
std::mutex& GRequestLock = *new std::mutex;
std::condition_variable& GRequestChanged = *new std::condition_variable;
std::deque<std::shared_ptr<TPrimaryRequest>>& GRequests =
    *new std::deque<std::shared_ptr<TPrimaryRequest>>;

// The object whose queued calls wake the primary thread. A slot called by name, rather than a
// functor, keeps Qt's own hand-over of the call (invisible to the thread sanitizer) from
// carrying any memory of ours. Created once and kept for the whole run: requests may arrive
// until the very end.
class TPrimaryThreadWaker : public QObject {
    Q_OBJECT
public slots:
    void Serve() { ServePrimaryThreadRequests(); }
};

// Made once, under its own lock, and moved to the application's thread, so the queued Serve call
// runs there. It fails when no application object exists yet.
QObject* PrimaryThreadWaker() {
    static std::mutex lock;
    static QObject* waker = nullptr;
    std::lock_guard guard(lock);
    if (!waker) {
        QCoreApplication* application = QCoreApplication::instance();
        VIGILON_ASSERT(application != nullptr,
                       QStringLiteral("No application object: the primary thread is unknown"));
        waker = new TPrimaryThreadWaker;
        waker->moveToThread(application->thread());
    }
    return waker;
}

// Rethrows the stored exception only to read its message; the exception does not leave this
// function.
QString ExceptionText(const std::exception_ptr& AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// Gives a library exception to the process-wide manager's OnTaskError; false when there is no
// handler to take it.
bool PassToTaskErrorHandler(const Exception& AError) {
    // The manager is looked up, never created, so reporting an error does not bring one into
    // being.
    const std::shared_ptr<TRunningTasksManager> manager = GetRunningTasksManager(false);
    const TOnTaskErrorMessage handler = manager ? manager->OnTaskError() : TOnTaskErrorMessage();
    if (!handler)
        return false;
    handler(AError);
    return true;
}

// Runs a handler of a task that must survive its failures (a pooled thread, the repeating
// thread): an exception nobody handles is written as a warning instead of ending the thread.
template <class Body> void RunSurvivingFailures(const char* AWhat, Body ABody) {
    try {
        ABody();
    } catch (...) {
        qWarning("%s: handler failed: %s", AWhat,
                 qUtf8Printable(ExceptionText(std::current_exception())));
    }
}

} // namespace

bool IsInPrimaryThread() {
    // Without an application object, no thread counts as the primary one.
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void PreparePrimaryThreadWaker() {
    // Without an application object yet, the waker is made at its first use instead.
    if (!QCoreApplication::instance())
        return;
    VIGILON_ASSERT(IsInPrimaryThread(),
                   QStringLiteral("The primary-thread waker must be made in the primary thread"));
    PrimaryThreadWaker();
}

void RunInPrimaryThread(const std::function<void()>& AProc) {
    // A call from the primary thread runs at once, because waiting for the primary thread to serve
    // its own request would never end.
    if (IsInPrimaryThread()) {
        AProc();
        return;
    }
    QObject* waker = PrimaryThreadWaker();
    auto request = std::make_shared<TPrimaryRequest>();
    request->Proc = AProc;
    {
        std::lock_guard guard(GRequestLock);
        GRequests.push_back(request);
    }
    // The notification wakes a primary thread blocked in WaitForCondition, which serves the queue
    // itself; the queued Serve call covers a primary thread that is running its event loop.
    GRequestChanged.notify_all();
    QMetaObject::invokeMethod(waker, "Serve", Qt::QueuedConnection);
    std::exception_ptr error;
    {
        std::unique_lock lock(GRequestLock);
        // The request may be served by either path. Done is read under the same lock that the
        // serving thread holds when it sets it, and the exception is rethrown in the caller.
        GRequestChanged.wait(lock, [&] { return request->Done; });
        // Taken out, so that the primary thread's copy of the request holds no reference to
        // the exception while this thread uses it.
        error = std::move(request->Error);
    }
    if (error)
        std::rethrow_exception(error);
}

void ServePrimaryThreadRequests() {
    // Serves until the queue is empty, so one Serve call can handle several requests, and later
    // queued calls then find nothing to do. The lock is released while a request runs, so other
    // threads can keep queuing.
    for (;;) {
        std::shared_ptr<TPrimaryRequest> request;
        {
            std::lock_guard guard(GRequestLock);
            if (GRequests.empty())
                return;
            request = std::move(GRequests.front());
            GRequests.pop_front();
        }
        std::exception_ptr error;
        try {
            request->Proc();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard guard(GRequestLock);
            request->Error = std::move(error);
            request->Done = true;
        }
        GRequestChanged.notify_all();
    }
}

// In the primary thread it serves requests between checks, so a worker that waits in
// RunInPrimaryThread for it cannot block it. ADone runs under GRequestLock, so it must not itself
// request primary-thread work. Without ALimit it waits until ADone is true.
bool WaitForCondition(const std::function<bool()>& ADone,
                      std::optional<std::chrono::milliseconds> ALimit) {
    const bool serve = IsInPrimaryThread();
    const auto deadline = std::chrono::steady_clock::now() + ALimit.value_or(0ms);
    for (;;) {
        if (serve)
            ServePrimaryThreadRequests();
        std::unique_lock lock(GRequestLock);
        if (ADone())
            return true;
        // Waits last at most 10 ms, so a condition that changes without a wake-up is still seen
        // soon. With a 50 ms limit, about five such waits pass; ADone is checked before the
        // deadline, so a condition that is true at the deadline still returns true.
        auto slice = std::chrono::steady_clock::now() + 10ms;
        if (ALimit) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            slice = std::min(slice, deadline);
        }
        GRequestChanged.wait_until(lock, slice,
                                   [&] { return (serve && !GRequests.empty()) || ADone(); });
    }
}

void WakePrimaryThreadWaiters() {
    // Taking the lock orders this wake-up after a waiter's check of its condition.
    { std::lock_guard guard(GRequestLock); }
    GRequestChanged.notify_all();
}

quint32 CurrentThreadId() {
    // gettid gives the kernel's id for the calling thread.
    return static_cast<quint32>(gettid());
}

// ---------------------------------------------------------------------------------------------
// TSyncEvent

void TSyncEvent::Set() {
    {
        std::lock_guard guard(FLock);
        FSet = true;
    }
    FChanged.notify_all();
    // Primary-thread waiters are woken as well, because WaitForCondition may be waiting on IsSet.
    WakePrimaryThreadWaiters();
}

void TSyncEvent::Reset() {
    std::lock_guard guard(FLock);
    FSet = false;
}

bool TSyncEvent::IsSet() const {
    std::lock_guard guard(FLock);
    return FSet;
}

bool TSyncEvent::WaitFor(std::chrono::milliseconds ATimeout) {
    std::unique_lock lock(FLock);
    if (!FChanged.wait_for(lock, ATimeout, [this] { return FSet; }))
        return false;
    // Unless the event is manual, a successful wait consumes the set state, so each Set releases
    // one wait.
    if (!FManual)
        FSet = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TThread

TThread::TThread() = default;

TThread::~TThread() {
    StopThread();
}

void TThread::Start() {
    std::lock_guard guard(FLock);
    // A thread object starts once; a second Start fails the assertion.
    VIGILON_ASSERT(!FStarted, QStringLiteral("Thread already started"));
    FStarted = true;
    // The new thread takes FLock before it touches FThread, so it sees the assignment.
    FThread = std::thread([this] { ThreadProc(); });
}

void TThread::Terminate() {
    // TerminatedSet lets a subclass wake whatever wait its Execute is in, so the flag is seen
    // without waiting for a timeout.
    FTerminated = true;
    TerminatedSet();
}

bool TThread::Started() const {
    std::lock_guard guard(FLock);
    return FStarted;
}

bool TThread::Finished() const {
    std::lock_guard guard(FLock);
    return FFinished;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard guard(FLock);
    return FFatalException;
}

void TThread::WaitFor() {
    {
        std::lock_guard guard(FLock);
        // Returns at once if the thread never started, or when called from the thread itself,
        // which could not wait for its own end.
        if (!FStarted || FThread.get_id() == std::this_thread::get_id())
            return;
    }
    // Waiting through WaitForCondition lets the primary thread keep serving requests, including
    // one from this thread. ThreadProc wakes the waiters after setting FFinished.
    WaitForCondition([this] { return Finished(); });
    std::lock_guard guard(FLock);
    if (FThread.joinable())
        FThread.join();
}

void TThread::SetFreeOnTerminate() {
    std::lock_guard guard(FLock);
    FFreeOnTerminate = true;
}

void TThread::FreeWhenFinished() {
    {
        std::lock_guard guard(FLock);
        // A running thread frees itself at the end of ThreadProc; a thread that has finished or
        // never started is deleted here.
        if (FStarted && !FFinished) {
            FFreeOnTerminate = true;
            return;
        }
    }
    delete this;
}

void TThread::StopThread() {
    {
        std::lock_guard guard(FLock);
        // Three cases end here: never started, already finished (only the join remains), or called
        // from the thread itself, as when a self-freeing thread runs its destructor inside
        // ThreadProc.
        if (!FStarted || FFinished || FThread.get_id() == std::this_thread::get_id()) {
            if (FFinished && FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
                FThread.join();
            return;
        }
    }
    Terminate();
    WaitFor();
}

void TThread::ThreadProc() {
    {
        // Waits for Start to finish storing FThread.
        std::lock_guard guard(FLock);
    }
    // A thread terminated before it got to run skips Execute, and still records that it has
    // finished.
    FThreadId = CurrentThreadId();
    std::exception_ptr error;
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            error = std::current_exception();
        }
    }
    bool freeIt = false;
    {
        std::lock_guard guard(FLock);
        // Each Execute exception is kept as FatalException. A self-freeing thread is detached
        // under the lock, because its object, and the std::thread in it, is destroyed by this same
        // thread.
        FFatalException = error;
        FFinished = true;
        freeIt = FFreeOnTerminate;
        if (freeIt)
            FThread.detach();
    }
    // Waiters are woken before the delete, while the object still exists.
    WakePrimaryThreadWaiters();
    if (freeIt) {
        // A self-freeing thread has nobody left to read FatalException, so its exception is
        // written as a warning.
        if (error)
            qWarning("Thread ended by an exception: %s", qUtf8Printable(ExceptionText(error)));
        delete this;
    }
}

// ---------------------------------------------------------------------------------------------
// TRunBackgroundTask

TRunBackgroundTask::TRunBackgroundTask(TListing AListing, IInterfacePtr AKeepInterface,
                                       TNotifyEvent AEvent, QObject* ASender)
    : FSender(ASender), FEvent(std::move(AEvent)), FKeepInterface(std::move(AKeepInterface)) {
    // A listed task is counted by the manager, which is created if needed, so
    // WaitForBackgroundTasks waits for it; primary-thread tasks are built Unlisted.
    if (AListing == TListing::Listed) {
        FManager = GetRunningTasksManager(true);
        FManager->AddTask(this);
    }
}

void TRunBackgroundTask::Create(TNotifyEvent AEvent, QObject* ASender) {
    Create(nullptr, std::move(AEvent), ASender);
}

void TRunBackgroundTask::Create(IInterfacePtr AKeepInterface, TNotifyEvent AEvent,
                                QObject* ASender) {
    auto* task = new TRunBackgroundTask(TListing::Listed, std::move(AKeepInterface),
                                        std::move(AEvent), ASender);
    // The task is heap-allocated and frees itself when Execute ends.
    task->SetFreeOnTerminate();
    task->Start();
}

TRunBackgroundTask::~TRunBackgroundTask() {
    // StopThread runs first, so Execute is over before the fields it reads are released.
    // RemoveTask comes last, so a zero task count means every held interface and event has already
    // been released.
    StopThread();
    // Whatever the task holds is released before it counts as ended.
    {
        std::lock_guard guard(FFieldLock);
        FKeepInterface.reset();
        FEvent = nullptr;
    }
    if (FManager)
        FManager->RemoveTask(this);
}

QObject* TRunBackgroundTask::Sender() const {
    std::lock_guard guard(FFieldLock);
    return FSender;
}

void TRunBackgroundTask::SetSender(QObject* ASender) {
    std::lock_guard guard(FFieldLock);
    FSender = ASender;
}

IInterfacePtr TRunBackgroundTask::KeepInterace() const {
    std::lock_guard guard(FFieldLock);
    return FKeepInterface;
}

std::pair<TNotifyEvent, QObject*> TRunBackgroundTask::TakeEvent() {
    std::lock_guard guard(FFieldLock);
    // The stored event is cleared as it is taken, so it runs at most once.
    return {std::exchange(FEvent, nullptr), FSender};
}

void TRunBackgroundTask::StoreEvent(TNotifyEvent AEvent, QObject* ASender) {
    std::lock_guard guard(FFieldLock);
    FEvent = std::move(AEvent);
    FSender = ASender;
}

void TRunBackgroundTask::CallEvent(const TNotifyEvent& AEvent, QObject* ASender) {
    if (!AEvent)
        return;
    try {
        // Without a sender, the task itself is passed. Only library Exception types go to the
        // OnTaskError handler; other exceptions, and those no handler takes, propagate to the
        // caller.
        AEvent(ASender ? ASender : this);
    } catch (const Exception& e) {
        if (!PassToTaskErrorHandler(e))
            throw;
    }
}

void TRunBackgroundTask::Execute() {
    TNotifyEvent event;
    QObject* sender = nullptr;
    {
        std::lock_guard guard(FFieldLock);
        // The event is copied under the lock and called outside it, so a long event does not block
        // Sender, SetSender or StoreEvent.
        event = FEvent;
        sender = FSender;
    }
    CallEvent(event, sender);
}

// ---------------------------------------------------------------------------------------------
// TRunPrimaryThreadTask

TRunPrimaryThreadTask::TRunPrimaryThreadTask(IInterfacePtr AKeepInterface, TNotifyEvent AEvent,
                                             QObject* ASender)
    : TRunBackgroundTask(TListing::Unlisted, std::move(AKeepInterface), std::move(AEvent),
                         ASender) {}

void TRunPrimaryThreadTask::Create(TNotifyEvent AEvent, QObject* ASender) {
    Create(nullptr, std::move(AEvent), ASender);
}

void TRunPrimaryThreadTask::Create(IInterfacePtr AKeepInterface, TNotifyEvent AEvent,
                                   QObject* ASender) {
    // Fails here, in the caller, rather than in the thread when there is no application.
    PrimaryThreadWaker();
    auto* task = new TRunPrimaryThreadTask(std::move(AKeepInterface), std::move(AEvent), ASender);
    task->SetFreeOnTerminate();
    task->Start();
}

TRunPrimaryThreadTask::~TRunPrimaryThreadTask() {
    StopThread();
}

void TRunPrimaryThreadTask::Execute() {
    // The thread blocks until the primary thread has run the event. An exception comes back here,
    // through RunInPrimaryThread, and ends Execute.
    RunInPrimaryThread([this] { RunEvent(); });
}

void TRunPrimaryThreadTask::RunEvent() {
    // RunEvent runs in the primary thread.
    auto [event, sender] = TakeEvent();
    CallEvent(event, sender);
}

// ---------------------------------------------------------------------------------------------
// TPooledRunPrimaryThreadTask

TPooledRunPrimaryThreadTask::TPooledRunPrimaryThreadTask(TNotifyEvent AEvent, QObject* ASender,
                                                         std::function<void()> AOnIdle)
    : TRunPrimaryThreadTask(nullptr, std::move(AEvent), ASender), FOnIdle(std::move(AOnIdle)) {
    // The waker is made in the constructing thread before the pool thread starts.
    PrimaryThreadWaker();
    Start();
}

TPooledRunPrimaryThreadTask::~TPooledRunPrimaryThreadTask() {
    {
        std::lock_guard guard(FFieldLock);
        // A job that was handed over but not yet started is dropped, so destruction does not run
        // it.
        if (FJobState == TJobState::Handed) {
            StoreEvent(nullptr, nullptr);
            FJobState = TJobState::Idle;
        }
    }
    StopThread();
}

// The job moves through the states Idle, Handed, Running and back to Idle. The claim is made under
// the lock, so two callers cannot both hand a job to one thread, and a terminated thread accepts
// none.
bool TPooledRunPrimaryThreadTask::TryHandJob(TNotifyEvent AEvent, QObject* ASender) {
    {
        std::lock_guard guard(FFieldLock);
        if (FJobState != TJobState::Idle || Terminated())
            return false;
        FJobState = TJobState::Handed;
    }
    StoreEvent(std::move(AEvent), ASender);
    FPoolSignal.notify_all();
    return true;
}

bool TPooledRunPrimaryThreadTask::IsIdle() const {
    std::lock_guard guard(FFieldLock);
    return FJobState == TJobState::Idle;
}

// Called by the manager while it empties the pool. Only a job that is still Handed is taken; the
// Running state claimed under the lock keeps this call and the pool thread from both running the
// job.
void TPooledRunPrimaryThreadTask::RunPendingJob() {
    {
        std::lock_guard guard(FFieldLock);
        if (FJobState != TJobState::Handed)
            return;
        FJobState = TJobState::Running;
    }
    // In the primary thread RunInPrimaryThread runs the event at once; a failure is logged and
    // still ends in FinishJob.
    RunSurvivingFailures("Pooled primary-thread task",
                         [this] { RunInPrimaryThread([this] { RunEvent(); }); });
    FinishJob();
}

void TPooledRunPrimaryThreadTask::FinishJob() {
    {
        std::lock_guard guard(FFieldLock);
        FJobState = TJobState::Idle;
    }
    // FOnIdle runs after the state is Idle, so a manager woken by it can hand over the next job.
    if (FOnIdle)
        FOnIdle();
}

void TPooledRunPrimaryThreadTask::TerminatedSet() {
    { std::lock_guard guard(FFieldLock); }
    FPoolSignal.notify_all();
}

void TPooledRunPrimaryThreadTask::Execute() {
    for (;;) {
        {
            std::unique_lock lock(FFieldLock);
            // Wakes when a job is handed over or termination begins, and otherwise every IdleWait
            // to check again.
            FPoolSignal.wait_for(lock, IdleWait,
                                 [this] { return Terminated() || FJobState == TJobState::Handed; });
            if (Terminated())
                return;
            if (FJobState != TJobState::Handed)
                continue;
            FJobState = TJobState::Running;
        }
        RunSurvivingFailures("Pooled primary-thread task",
                             [this] { RunInPrimaryThread([this] { RunEvent(); }); });
        FinishJob();
    }
}

// ---------------------------------------------------------------------------------------------
// TRepeatingTaskThread

TRepeatingTaskThread::TRepeatingTaskThread(TNotifyEvent AOnRepeatingTask)
    : TRepeatingTaskThread(std::move(AOnRepeatingTask), TDeferStart{}) {
    // Constructed with the thread already running; the TDeferStart form lets a derived class start
    // it only after its own members exist.
    Start();
}

TRepeatingTaskThread::TRepeatingTaskThread(TNotifyEvent AOnRepeatingTask, TDeferStart)
    : FOnRepeatingTask(std::move(AOnRepeatingTask)) {}

TRepeatingTaskThread::~TRepeatingTaskThread() {
    Stop();
}

void TRepeatingTaskThread::InvokeAsync() {
    // The count is raised before the signal, so the thread sees the request when it wakes. Three
    // calls made before it wakes still run the handler three times.
    ++FRepeatCount;
    FSignal.Set();
}

void TRepeatingTaskThread::TerminatedSet() {
    FSignal.Set();
}

void TRepeatingTaskThread::Stop() {
    Terminate();
    // Waits through WaitForCondition, so the primary thread keeps serving a handler that is
    // waiting on it.
    if (Started() && !FStopped.IsSet())
        WaitForCondition([this] { return FStopped.IsSet(); });
    StopThread();
}

void TRepeatingTaskThread::CallHandler() {
    // After termination, CallHandler returns at once, so Execute only counts off the remaining
    // requests.
    if (Terminated() || !FOnRepeatingTask)
        return;
    try {
        FOnRepeatingTask(this);
    } catch (const Exception& e) {
        if (!PassToTaskErrorHandler(e))
            throw;
    }
}

void TRepeatingTaskThread::Execute() {
    // TSetStopped sets FStopped on every exit from Execute, an exception included, so Stop's wait
    // always ends.
    FStopped.Reset();
    struct TSetStopped {
        TSyncEvent& Stopped;
        ~TSetStopped() { Stopped.Set(); }
    } setStopped{FStopped};
    while (!Terminated()) {
        // The timeout only brings the loop back to check Terminated.
        if (!FSignal.WaitFor(IdleWait))
            continue;
        while (FRepeatCount.load() > 0) {
            // An unhandled failure must not end the thread: every later request would be lost.
            RunSurvivingFailures("Repeating task", [this] { CallHandler(); });
            --FRepeatCount;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TPrimaryThreadTaskQueue

TPrimaryThreadTaskQueue::TPrimaryThreadTaskQueue()
    : TRepeatingTaskThread([this](QObject*) { ProcessQueuedTask(); }, TDeferStart{}) {
    // Start is delayed until the queue's own members exist, because the handler reads FLock and
    // FTaskQueue.
    PrimaryThreadWaker();
    Start();
}

TPrimaryThreadTaskQueue::~TPrimaryThreadTaskQueue() {
    Stop();
}

void TPrimaryThreadTaskQueue::InvokeAsync(QObject* ASender, TNotifyEvent AEvent) {
    {
        std::lock_guard guard(FLock);
        // Each queued task adds one repeat, so the thread makes one RunNextQueuedTask call per
        // task, in first-in first-out order.
        FTaskQueue.push_back({ASender, std::move(AEvent)});
    }
    TRepeatingTaskThread::InvokeAsync();
}

void TPrimaryThreadTaskQueue::ProcessQueuedTask() {
    RunInPrimaryThread([this] { RunNextQueuedTask(); });
}

void TPrimaryThreadTaskQueue::RunNextQueuedTask() {
    TQueuedTask task;
    {
        std::lock_guard guard(FLock);
        // Finding the queue empty is expected once PrimaryThreadWaitForTasks has already run the
        // task directly.
        if (FTaskQueue.empty())
            return;
        task = std::move(FTaskQueue.front());
        FTaskQueue.pop_front();
    }
    // The task is taken out before it runs, so an exception still removes it from the queue.
    // Library exceptions go to OnTaskError; others propagate to the caller.
    if (!task.Event)
        return;
    try {
        task.Event(task.Sender);
    } catch (const Exception& e) {
        if (!PassToTaskErrorHandler(e))
            throw;
    }
}

void TPrimaryThreadTaskQueue::PrimaryThreadWaitForTasks() {
    // Runs the queued tasks directly in the calling thread until none are left; tasks queued
    // meanwhile run too.
    while (Count() > 0)
        RunNextQueuedTask();
}

int TPrimaryThreadTaskQueue::Count() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FTaskQueue.size());
}

// ---------------------------------------------------------------------------------------------
// TRunningTasksManager

namespace {
QThread* PrimaryThreadOfProcess() {
    // The application's thread even when the manager is first needed by a worker thread.
    const QCoreApplication* application = QCoreApplication::instance();
    // The application's thread is used even when a worker thread first needs the manager; without
    // an application, the creating thread is used.
    return application ? application->thread() : QThread::currentThread();
}
} // namespace

TRunningTasksManager::TRunningTasksManager()
    : FPrimaryThread(PrimaryThreadOfProcess()),
      FPrimaryThreadTaskQueue(std::make_unique<TPrimaryThreadTaskQueue>()) {}

TRunningTasksManager::~TRunningTasksManager() {
    Shutdown();
}

void TRunningTasksManager::AddTask(TRunBackgroundTask* ATask) {
    std::lock_guard guard(FTaskListLock);
    FTaskList.push_back(ATask);
}

void TRunningTasksManager::RemoveTask(TRunBackgroundTask* ATask) {
    {
        std::lock_guard guard(FTaskListLock);
        std::erase(FTaskList, ATask);
    }
    WakePrimaryThreadWaiters();
}

int TRunningTasksManager::TaskCount() const {
    std::lock_guard guard(FTaskListLock);
    return static_cast<int>(FTaskList.size());
}

int TRunningTasksManager::PoolCount() const {
    std::lock_guard guard(FPoolLock);
    return static_cast<int>(FPrimaryTasksPool.size());
}

int TRunningTasksManager::IdlePoolCount() const {
    std::lock_guard guard(FPoolLock);
    return static_cast<int>(std::count_if(FPrimaryTasksPool.begin(), FPrimaryTasksPool.end(),
                                          [](const auto& pooled) { return pooled->IsIdle(); }));
}

bool TRunningTasksManager::IsPrimaryThread() const {
    return QThread::currentThread() == FPrimaryThread;
}

void TRunningTasksManager::InvokeQueuedPrimaryThreadTask(TNotifyEvent ANotify, QObject* ASender) {
    VIGILON_ASSERT(!FShutDown, QStringLiteral("The running tasks manager is shut down"));
    FPrimaryThreadTaskQueue->InvokeAsync(ASender, std::move(ANotify));
}

void TRunningTasksManager::InvokePooledPrimaryThreadTask(TNotifyEvent ANotify, QObject* ASender) {
    // The primary thread runs the event directly; the sender defaults to the manager itself.
    if (IsPrimaryThread()) {
        if (ANotify)
            ANotify(ASender ? ASender : this);
        return;
    }
    VIGILON_ASSERT(!FShutDown, QStringLiteral("The running tasks manager is shut down"));
    // The job goes to the first idle pooled thread. If there is none and the pool holds fewer than
    // MaxPoolSize threads, a new thread is created; otherwise the caller waits until a thread
    // reports idle, checking again at least every 100 ms.
    std::unique_lock lock(FPoolLock);
    for (;;) {
        for (const auto& pooled : FPrimaryTasksPool)
            if (pooled->TryHandJob(ANotify, ASender))
                return;
        if (static_cast<int>(FPrimaryTasksPool.size()) < MaxPoolSize) {
            FPrimaryTasksPool.push_back(
                std::make_unique<TPooledRunPrimaryThreadTask>(std::move(ANotify), ASender, [this] {
                    { std::lock_guard guard(FPoolLock); }
                    FPoolIdle.notify_all();
                }));
            return;
        }
        // All threads busy: wait for one to become idle (the lock is released meanwhile).
        FPoolIdle.wait_for(lock, 100ms);
    }
}

bool TRunningTasksManager::WaitForBackgroundTasks(std::chrono::milliseconds ALimit) {
    return WaitForCondition([this] { return TaskCount() == 0; }, ALimit);
}

void TRunningTasksManager::WaitForPrimaryThreadTasks() {
    // Queued tasks run first. Then each pooled thread is taken out of the pool under the lock and
    // destroyed outside it. Its destructor waits through WaitForCondition, which serves a job the
    // thread has already claimed.
    FPrimaryThreadTaskQueue->PrimaryThreadWaitForTasks();
    for (;;) {
        std::unique_ptr<TPooledRunPrimaryThreadTask> pooled;
        {
            std::lock_guard guard(FPoolLock);
            if (FPrimaryTasksPool.empty())
                return;
            pooled = std::move(FPrimaryTasksPool.front());
            FPrimaryTasksPool.erase(FPrimaryTasksPool.begin());
        }
        // A job the thread has not taken yet runs here; one it has taken and waits to run in the
        // primary thread is served while its destruction waits for it.
        pooled->RunPendingJob();
        pooled.reset();
    }
}

void TRunningTasksManager::Shutdown() {
    // Only the first call does the work.
    if (FShutDown.exchange(true))
        return;
    // A failing job must not stop the shutdown half-way; each failure consumes its job.
    const auto drain = [this] {
        while (FPrimaryThreadTaskQueue->Count() > 0 || PoolCount() > 0)
            RunSurvivingFailures("Primary-thread task", [this] { WaitForPrimaryThreadTasks(); });
    };
    // The background tasks may queue more primary-thread work, and the queue thread may still be
    // running, so the drain is repeated once the queue thread has stopped.
    drain();
    WaitForBackgroundTasks();
    FPrimaryThreadTaskQueue->Stop();
    drain();
}

TOnTaskErrorMessage TRunningTasksManager::OnTaskError() const {
    std::lock_guard guard(FErrorLock);
    return FOnTaskError;
}

void TRunningTasksManager::SetOnTaskError(TOnTaskErrorMessage AHandler) {
    std::lock_guard guard(FErrorLock);
    FOnTaskError = std::move(AHandler);
}

namespace {
std::mutex GManagerLock;
std::shared_ptr<TRunningTasksManager> GManager;
} // namespace

std::shared_ptr<TRunningTasksManager> GetRunningTasksManager(bool ACreate) {
    std::lock_guard guard(GManagerLock);
    if (!GManager && ACreate)
        GManager = std::make_shared<TRunningTasksManager>();
    return GManager;
}

void FreeRunningTasksManager() {
    // Still reachable while it shuts down, so that failing jobs find its OnTaskError.
    const std::shared_ptr<TRunningTasksManager> manager = GetRunningTasksManager(false);
    if (!manager)
        return;
    manager->Shutdown();
    std::lock_guard guard(GManagerLock);
    // The global is reset only if it still holds the manager that was shut down here.
    if (GManager == manager)
        GManager.reset();
}

// ---------------------------------------------------------------------------------------------
// Lock watcher

quint32 SystemTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Milliseconds of the steady clock, cut to 32 bits, so the count wraps about every 49.7 days.
    return static_cast<quint32>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

quint32 TickAge(quint32 ANow, quint32 ATick) {
    // Unsigned arithmetic wraps at 2^32, which is exactly the age across a wrap of the count.
    return ANow - ATick;
}

quint32 FrozenThreshold(quint32 AWaitTicks) {
    constexpr quint64 minimum = 30000;
    // At least 30 s, or the wait plus one second: a 10 000 ms wait gives 30 000, a 45 000 ms wait
    // gives 46 000. The result is capped at the largest 32-bit value.
    const quint64 threshold = std::max(minimum, quint64(AWaitTicks) + 1000);
    return static_cast<quint32>(std::min<quint64>(threshold, std::numeric_limits<quint32>::max()));
}

QString LockClassName(const std::type_info& AType) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status);
    // When demangling fails, the raw type name is used instead; freeing a null pointer does
    // nothing.
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : AType.name());
    std::free(demangled);
    return name;
}

namespace {

QByteArray CurrentCallStack() {
    void* frames[64];
    // At most 64 frames are captured.
    const int count = backtrace(frames, std::size(frames));
    char** symbols = backtrace_symbols(frames, count);
    QByteArray text;
    if (symbols) {
        // The first frames are this function and the hook that called it.
        for (int i = 2; i < count; ++i)
            text.append(symbols[i]).append('\n');
        std::free(symbols);
    }
    return text;
}

// Rows are chosen by read or write and columns by whether the entry tick or the waiting tick is
// reported; the arguments are the class name, the seconds, the thread id and the stack.
const char* const FrozenReports[2][2] = {
    {"%1 AfterReadBeginTick frozen for %2 seconds. Frozen thread id: %3, Frozen stack: %4",
     "%1 BeforeReadBeginTick frozen for %2 seconds. Frozen thread id: %3, Frozen stack: %4"},
    {"%1 AfterWriteBeginTick frozen for %2 seconds. Frozen thread id: %3, Frozen stack: %4",
     "%1 BeforeWriteBeginTick frozen for %2 seconds. Frozen thread id: %3, Frozen stack: %4"}};

std::atomic<TCriticalSectionWatcher*> GWatcher{nullptr};

} // namespace

TCriticalSectionWatcher::TCriticalSectionWatcher(TTickSource ATicks,
                                                 std::chrono::milliseconds ACycle)
    : FTicks(std::move(ATicks)), FCycle(ACycle) {
    Start();
}

TCriticalSectionWatcher::~TCriticalSectionWatcher() {
    StopThread();
}

TOnMessageEvent TCriticalSectionWatcher::OnLogError() const {
    std::lock_guard guard(FSync);
    return FOnLogError;
}

void TCriticalSectionWatcher::SetOnLogError(TOnMessageEvent AHandler) {
    std::lock_guard guard(FSync);
    FOnLogError = std::move(AHandler);
}

quint32 TCriticalSectionWatcher::Now() const {
    const quint32 tick = FTicks();
    // A tick of 0 is moved to 1, because 0 marks an unset tick in CheckFrozenSections.
    return tick == 0 ? 1 : tick;
}

TSectionWatchItem* TCriticalSectionWatcher::FindItem(const void* ALock, quint32 AThreadId) const {
    // One item per lock and thread, so nested entries by one thread into the same lock share an
    // item and its counts.
    for (const auto& item : FSections)
        if (item->FSync == ALock && item->FThreadId == AThreadId)
            return item.get();
    return nullptr;
}

void TCriticalSectionWatcher::BeforeBegin(const void* ALock, const QString& AClassName,
                                          bool AWrite) {
    const quint32 threadId = CurrentThreadId();
    // The call stack is captured before FSync is taken, keeping the slow step outside the lock.
    QByteArray stack = CurrentCallStack();
    std::lock_guard guard(FSync);
    TSectionWatchItem* item = FindItem(ALock, threadId);
    if (!item) {
        FSections.push_back(std::make_unique<TSectionWatchItem>(ALock, AClassName, threadId));
        item = FSections.back().get();
    }
    (AWrite ? item->FBeforeWriteBeginTick : item->FBeforeReadBeginTick) = Now();
    item->FCallStack = std::move(stack);
}

void TCriticalSectionWatcher::AfterBegin(const void* ALock, bool AWrite) {
    std::lock_guard guard(FSync);
    TSectionWatchItem* item = FindItem(ALock, CurrentThreadId());
    VIGILON_ASSERT(item != nullptr, QStringLiteral("Lock begun without its before-hook"));
    (AWrite ? item->FAfterWriteBeginTick : item->FAfterReadBeginTick) = Now();
    // The counts track how often this thread holds the lock; AfterEnd removes the item when both
    // reach zero.
    ++(AWrite ? item->FWriteCount : item->FReadCount);
}

void TCriticalSectionWatcher::AfterEnd(const void* ALock, bool AWrite) {
    std::lock_guard guard(FSync);
    TSectionWatchItem* item = FindItem(ALock, CurrentThreadId());
    VIGILON_ASSERT(item != nullptr, QStringLiteral("Lock ended without being begun"));
    qint32& count = AWrite ? item->FWriteCount : item->FReadCount;
    VIGILON_ASSERT(count > 0, QStringLiteral("Lock ended more often than begun"));
    --count;
    if (item->FReadCount == 0 && item->FWriteCount == 0)
        std::erase_if(FSections, [item](const auto& entry) { return entry.get() == item; });
}

int TCriticalSectionWatcher::ItemCount() const {
    std::lock_guard guard(FSync);
    return static_cast<int>(FSections.size());
}

// The copies can be read without FSync.
std::vector<TSectionWatchItem> TCriticalSectionWatcher::Sections() const {
    std::lock_guard guard(FSync);
    std::vector<TSectionWatchItem> copies;
    for (const auto& item : FSections)
        copies.push_back(*item);
    return copies;
}

void TCriticalSectionWatcher::CheckFrozenSections(quint32 AThreshold) {
    QStringList reports;
    TOnMessageEvent handler;
    {
        std::lock_guard guard(FSync);
        handler = FOnLogError;
        for (const auto& item : FSections) {
            const auto report = [&](bool AWrite, quint32 AAfter, quint32 ABefore) {
                const quint32 now = FTicks();
                // A held section ages from its entry tick and an awaited one from its waiting
                // tick. When both are too old, the entry tick is reported.
                const bool afterFrozen = AAfter != 0 && TickAge(now, AAfter) > AThreshold;
                const bool beforeFrozen = ABefore != 0 && TickAge(now, ABefore) > AThreshold;
                if (!afterFrozen && !beforeFrozen)
                    return;
                const quint32 age = TickAge(now, afterFrozen ? AAfter : ABefore);
                reports.append(QString::fromLatin1(FrozenReports[AWrite][afterFrozen ? 0 : 1])
                                   .arg(item->FSyncClassName)
                                   .arg(age / 1000)
                                   .arg(item->FThreadId)
                                   .arg(QString::fromLocal8Bit(item->FCallStack)));
            };
            report(false, item->FAfterReadBeginTick, item->FBeforeReadBeginTick);
            report(true, item->FAfterWriteBeginTick, item->FBeforeWriteBeginTick);
        }
    }
    // The handler is called after FSync is released, so it may call back into the watcher.
    for (const QString& report : reports) {
        const ECriticalSectionWatchTimeout error(report);
        if (handler)
            handler(this, QStringLiteral("Error"), error.Message(), {});
    }
}

void TCriticalSectionWatcher::StopAndFree() {
    // A running watcher frees itself once Execute returns; otherwise it is deleted at once.
    Terminate();
    FreeWhenFinished();
}

void TCriticalSectionWatcher::Execute() {
    while (!Terminated()) {
        // The time the wait actually took sets the threshold. With a one-second cycle, a wait that
        // stretches to 40 s raises it to 41 s, so a stalled watcher does not count every section
        // as frozen.
        const quint32 waitStart = FTicks();
        FSignal.WaitFor(FCycle);
        if (Terminated())
            return;
        CheckFrozenSections(FrozenThreshold(TickAge(FTicks(), waitStart)));
        ++FCycleCount;
    }
}

TCriticalSectionWatcher* CriticalSectionWatcher() {
    return GWatcher.load();
}

void StartCriticalSectionWatcher() {
    auto* watcher = new TCriticalSectionWatcher();
    // A new watcher replaces the global one, and the previous watcher is deleted.
    if (TCriticalSectionWatcher* previous = GWatcher.exchange(watcher))
        delete previous;
}

void StopCriticalSectionWatcher() {
    delete GWatcher.exchange(nullptr);
}

#include "ThreadTools.moc"

// A fixed set of worker threads fed from one queue. Work runs on a worker; its completion then
// runs on the thread that owns the pool, one completion at a time. Bounding the threads keeps
// thousands of checks from exhausting threads and file descriptors: the rest wait in the queue.
//
// Work and completions are handed over under the pool's own std::mutex, so that a thread
// sanitizer sees every hand-over (Qt's own queues are not instrumented).
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TCheckWorkerPool : public QObject {
    Q_OBJECT
public:
    // `completed` tells whether the work returned normally (false when it raised).
    using TWork = std::function<void()>;
    using TCompletion = std::function<void(bool completed)>;

    static constexpr int DefaultWorkerCount = 64;

    explicit TCheckWorkerPool(int workerCount = DefaultWorkerCount, QObject* parent = nullptr);
    // Drops the work still queued, waits for the work already running (each request has its own
    // time-outs) and drops the completions not yet delivered.
    ~TCheckWorkerPool() override;

    int WorkerCount() const { return int(FWorkers.size()); }

    // Queues the work; returns at once. Call from the owning thread.
    void Run(TWork work, TCompletion completion);

    // Work queued or running, plus completions not yet delivered.
    int PendingCount() const;

signals:
    // Emitted on the owning thread after a batch of completions, when nothing is pending any
    // more.
    void Idle();
    // Emitted on the owning thread after each batch of delivered completions.
    void BatchDelivered();

private:
    struct TJob {
        TWork Work;
        TCompletion Completion;
    };
    struct TFinished {
        TCompletion Completion;
        bool Completed;
    };

    void WorkerLoop();
    void DeliverCompletions();
    void RequeueFinished(std::deque<TFinished>& rest);

    mutable std::mutex FLock;
    std::condition_variable FWorkAvailable;
    std::deque<TJob> FQueue;         // guarded by FLock
    std::deque<TFinished> FFinished; // guarded by FLock
    int FRunning = 0;                // guarded by FLock
    bool FStopping = false;          // guarded by FLock
    std::vector<std::thread> FWorkers;
};

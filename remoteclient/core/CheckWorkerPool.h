// A fixed set of worker threads fed from one queue. Work runs on a worker; its completion then
// runs on the thread that owns the pool, one completion at a time. Bounding the threads keeps
// thousands of checks from exhausting threads and file descriptors: the rest wait in the queue.
//
// Work and completions are handed over under the pool's own std::mutex, so that a thread
// sanitizer sees every hand-over (Qt's own queues are not instrumented).
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TCheckWorkerPool : public QObject {
    Q_OBJECT
public:
    using TWork = std::function<void()>;
    // `completed` tells whether the work returned normally (false when it raised).
    using TCompletion = std::function<void(bool completed)>;

    static constexpr int DefaultWorkerCount = 64;
    // How long destruction waits for work already running before it leaves it to finish alone.
    static constexpr std::chrono::milliseconds ShutdownGrace{2000};

    explicit TCheckWorkerPool(int workerCount = DefaultWorkerCount, QObject* parent = nullptr);
    // Drops the work still queued and the completions not yet delivered, and waits a short
    // while for the work already running. Work still running after that finishes on its own
    // (holding whatever its closures hold) and its completion is dropped: closing never hangs
    // on a slow request.
    ~TCheckWorkerPool() override;

    int WorkerCount() const { return FWorkerCount; }

    // Queues the work; returns at once. Call from the owning thread.
    void Run(TWork work, TCompletion completion);

    // Work queued or running, plus completions not yet delivered.
    int PendingCount() const;

    // Workers of destroyed pools that were still running their last work (process-wide).
    static int DetachedWorkers() { return SDetachedWorkers.load(); }

signals:
    // Emitted on the owning thread after each batch of delivered completions.
    void BatchDelivered();

private:
    struct TShared;

    static void WorkerLoop(std::shared_ptr<TShared> shared);
    void DeliverCompletions();

    std::shared_ptr<TShared> FShared;
    std::vector<std::thread> FWorkers;
    int FWorkerCount;
    static std::atomic<int> SDetachedWorkers;
};

#include "remoteclient/core/CheckWorkerPool.h"

#include <QMetaObject>

std::atomic<int> TCheckWorkerPool::SDetachedWorkers{0};

// What the pool and its workers share. Workers hold it by shared_ptr, so that a worker left
// running by a destroyed pool still has it.
struct TCheckWorkerPool::TShared {
    struct TJob {
        TWork Work;
        TCompletion Completion;
    };
    struct TFinished {
        TCompletion Completion;
        bool Completed;
    };

    std::mutex Lock;
    std::condition_variable WorkAvailable;
    std::condition_variable WorkerExited;
    std::deque<TJob> Queue;         // guarded by Lock
    std::deque<TFinished> Finished; // guarded by Lock
    int Running = 0;                // guarded by Lock
    int Alive = 0;                  // guarded by Lock
    // The pool to wake for completions; nullptr once it is being destroyed. Guarded by Lock.
    TCheckWorkerPool* Owner = nullptr;
};

TCheckWorkerPool::TCheckWorkerPool(int workerCount, QObject* parent)
    : QObject(parent), FShared(std::make_shared<TShared>()),
      FWorkerCount(std::max(1, workerCount)) {
    FShared->Owner = this;
    FShared->Alive = FWorkerCount;
    FWorkers.reserve(size_t(FWorkerCount));
    for (int i = 0; i < FWorkerCount; ++i)
        FWorkers.emplace_back(&TCheckWorkerPool::WorkerLoop, FShared);
}

TCheckWorkerPool::~TCheckWorkerPool() {
    std::deque<TShared::TJob> dropped;
    std::deque<TShared::TFinished> undelivered;
    bool allExited = false;
    {
        std::unique_lock lock(FShared->Lock);
        FShared->Owner = nullptr;
        dropped.swap(FShared->Queue);
        undelivered.swap(FShared->Finished);
        FShared->WorkAvailable.notify_all();
        allExited = FShared->WorkerExited.wait_for(lock, ShutdownGrace,
                                                   [this] { return FShared->Alive == 0; });
        if (!allExited)
            SDetachedWorkers += FShared->Alive;
    }
    for (std::thread& worker : FWorkers) {
        if (allExited)
            worker.join();
        else
            worker.detach();
    }
    // What the dropped work and completions hold is released here, on the owning thread.
}

void TCheckWorkerPool::Run(TWork work, TCompletion completion) {
    {
        std::lock_guard guard(FShared->Lock);
        FShared->Queue.push_back({std::move(work), std::move(completion)});
    }
    FShared->WorkAvailable.notify_one();
}

int TCheckWorkerPool::PendingCount() const {
    std::lock_guard guard(FShared->Lock);
    return int(FShared->Queue.size() + FShared->Finished.size()) + FShared->Running;
}

void TCheckWorkerPool::WorkerLoop(std::shared_ptr<TShared> shared) {
    for (;;) {
        TShared::TJob job;
        {
            std::unique_lock lock(shared->Lock);
            shared->WorkAvailable.wait(
                lock, [&] { return shared->Owner == nullptr || !shared->Queue.empty(); });
            if (shared->Owner == nullptr) {
                --shared->Alive;
                shared->WorkerExited.notify_all();
                return;
            }
            job = std::move(shared->Queue.front());
            shared->Queue.pop_front();
            ++shared->Running;
        }
        bool completed = true;
        try {
            job.Work();
        } catch (...) {
            // A check reports its own failures; one that raises still ends, without a result.
            completed = false;
        }
        job.Work = nullptr;
        std::unique_lock lock(shared->Lock);
        --shared->Running;
        if (shared->Owner == nullptr) {
            // The pool is gone: its completion is dropped here, outside the lock.
            lock.unlock();
            job.Completion = nullptr;
            continue;
        }
        const bool wakeOwner = shared->Finished.empty();
        shared->Finished.push_back({std::move(job.Completion), completed});
        // One queued call per batch: the owner takes everything finished by then. Posted under
        // the lock, so that the pool cannot be destroyed in between.
        if (wakeOwner)
            QMetaObject::invokeMethod(shared->Owner, &TCheckWorkerPool::DeliverCompletions,
                                      Qt::QueuedConnection);
    }
}

void TCheckWorkerPool::DeliverCompletions() {
    std::deque<TShared::TFinished> batch;
    {
        std::lock_guard guard(FShared->Lock);
        batch.swap(FShared->Finished);
    }
    while (!batch.empty()) {
        TShared::TFinished finished = std::move(batch.front());
        batch.pop_front();
        try {
            if (finished.Completion)
                finished.Completion(finished.Completed);
        } catch (...) {
            // The rest of the batch comes on the next turn of the event loop.
            if (!batch.empty()) {
                std::lock_guard guard(FShared->Lock);
                FShared->Finished.insert(FShared->Finished.begin(),
                                         std::make_move_iterator(batch.begin()),
                                         std::make_move_iterator(batch.end()));
                QMetaObject::invokeMethod(this, &TCheckWorkerPool::DeliverCompletions,
                                          Qt::QueuedConnection);
            }
            throw;
        }
    }
    emit BatchDelivered();
}

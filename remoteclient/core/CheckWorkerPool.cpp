#include "CheckWorkerPool.h"

#include <QMetaObject>

TCheckWorkerPool::TCheckWorkerPool(int workerCount, QObject* parent) : QObject(parent) {
    FWorkers.reserve(size_t(std::max(1, workerCount)));
    for (int i = 0; i < std::max(1, workerCount); ++i)
        FWorkers.emplace_back([this] { WorkerLoop(); });
}

TCheckWorkerPool::~TCheckWorkerPool() {
    std::deque<TJob> dropped;
    {
        std::lock_guard guard(FLock);
        FStopping = true;
        dropped.swap(FQueue);
    }
    FWorkAvailable.notify_all();
    for (std::thread& worker : FWorkers)
        worker.join();
    // What the dropped work and completions hold is released here, on the owning thread.
    dropped.clear();
    std::lock_guard guard(FLock);
    FFinished.clear();
}

void TCheckWorkerPool::Run(TWork work, TCompletion completion) {
    {
        std::lock_guard guard(FLock);
        FQueue.push_back({std::move(work), std::move(completion)});
    }
    FWorkAvailable.notify_one();
}

int TCheckWorkerPool::PendingCount() const {
    std::lock_guard guard(FLock);
    return int(FQueue.size() + FFinished.size()) + FRunning;
}

void TCheckWorkerPool::WorkerLoop() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(FLock);
            FWorkAvailable.wait(lock, [this] { return FStopping || !FQueue.empty(); });
            if (FStopping)
                return;
            job = std::move(FQueue.front());
            FQueue.pop_front();
            ++FRunning;
        }
        bool completed = true;
        try {
            job.Work();
        } catch (...) {
            // A check reports its own failures; one that raises still ends, without a result.
            completed = false;
        }
        job.Work = nullptr;
        bool wakeOwner = false;
        {
            std::lock_guard guard(FLock);
            --FRunning;
            wakeOwner = FFinished.empty();
            FFinished.push_back({std::move(job.Completion), completed});
        }
        // One queued call per batch: the owner takes everything finished by then.
        if (wakeOwner)
            QMetaObject::invokeMethod(this, &TCheckWorkerPool::DeliverCompletions,
                                      Qt::QueuedConnection);
    }
}

void TCheckWorkerPool::DeliverCompletions() {
    std::deque<TFinished> batch;
    {
        std::lock_guard guard(FLock);
        batch.swap(FFinished);
    }
    while (!batch.empty()) {
        TFinished finished = std::move(batch.front());
        batch.pop_front();
        try {
            if (finished.Completion)
                finished.Completion(finished.Completed);
        } catch (...) {
            // The rest of the batch is delivered on the next turn of the event loop.
            RequeueFinished(batch);
            throw;
        }
    }
    emit BatchDelivered();
    if (PendingCount() == 0)
        emit Idle();
}

void TCheckWorkerPool::RequeueFinished(std::deque<TFinished>& rest) {
    if (rest.empty())
        return;
    {
        std::lock_guard guard(FLock);
        FFinished.insert(FFinished.begin(), std::make_move_iterator(rest.begin()),
                         std::make_move_iterator(rest.end()));
    }
    rest.clear();
    QMetaObject::invokeMethod(this, &TCheckWorkerPool::DeliverCompletions, Qt::QueuedConnection);
}

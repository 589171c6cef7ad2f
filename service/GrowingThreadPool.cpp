/*
 * Implements the growing pool. enqueue queues the job and starts a worker when queued jobs
 * outnumber idle workers and the limit allows. Workers take jobs from one shared queue under one
 * mutex, counting themselves idle while they wait.
 */
#include "service/GrowingThreadPool.h"

#include <system_error>

TGrowingThreadPool::TGrowingThreadPool(size_t AMaxThreads) : FMaxThreads(AMaxThreads) {}

TGrowingThreadPool::~TGrowingThreadPool() {
    shutdown();
}

void TGrowingThreadPool::enqueue(std::function<void()> AJob) {
    {
        const std::lock_guard guard(FLock);
        FJobs.push_back(std::move(AJob));
        // For example, with 2 idle workers and 3 queued jobs a third worker starts, if fewer than
        // FMaxThreads exist.
        if (FJobs.size() > FIdle && FThreads.size() < FMaxThreads) {
            try {
                FThreads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                // Out of threads for now: the job waits for a worker that is already there.
            }
        }
    }
    FWake.notify_one();
}

void TGrowingThreadPool::shutdown() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard guard(FLock);
        FShutdown = true;
        // Threads are moved out under the lock and joined outside it, because the workers need the
        // lock to finish.
        threads.swap(FThreads);
    }
    FWake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void TGrowingThreadPool::Work() {
    std::unique_lock lock(FLock);
    for (;;) {
        ++FIdle;
        FWake.wait(lock, [this] { return FShutdown || !FJobs.empty(); });
        --FIdle;
        // Reached only on shutdown with an empty queue, so jobs already queued run first.
        if (FJobs.empty())
            return;
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        // Unlocked while the job runs, so enqueue and the other workers are not blocked.
        lock.unlock();
        job();
        lock.lock();
    }
}

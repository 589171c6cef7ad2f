// The HTTP server's task queue: a thread pool that starts a new worker whenever a job arrives
// and every worker is busy, up to a limit. Each open connection keeps its worker for as long
// as it is kept alive, so a fixed small pool would leave new connections waiting behind idle
// ones; a large fixed pool would hold a thousand threads in a service that usually needs two.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TGrowingThreadPool : public httplib::TaskQueue {
public:
    explicit TGrowingThreadPool(size_t AMaxThreads);
    ~TGrowingThreadPool() override;

    void enqueue(std::function<void()> AJob) override;
    // Runs the jobs already queued, then ends every worker.
    void shutdown() override;

private:
    void Work();

    const size_t FMaxThreads;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs; // guarded by FLock
    std::vector<std::thread> FThreads;       // guarded by FLock
    size_t FIdle = 0;                        // guarded by FLock
    bool FShutdown = false;                  // guarded by FLock
};

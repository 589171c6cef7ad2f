// The memory-overflow check: every interval it tries to allocate and touch a number of bytes,
// and asks for a reboot when that fails.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TRebooter;
struct TServiceMetrics;

class TOverflowWatch {
public:
    // Counts every check and every overflow in AMetrics.
    TOverflowWatch(qint64 ACheckBytes, std::chrono::milliseconds AInterval, TRebooter& ARebooter,
                   TServiceMetrics& AMetrics);
    ~TOverflowWatch();
    TOverflowWatch(const TOverflowWatch&) = delete;
    TOverflowWatch& operator=(const TOverflowWatch&) = delete;

private:
    void Run();

    const qint64 FCheckBytes;
    const std::chrono::milliseconds FInterval;
    TRebooter& FRebooter;
    TServiceMetrics& FMetrics;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false; // guarded by FLock
    std::thread FThread;
};

// Memory and processor load for trying out the service's reaction.
//
// Memory is taken in blocks that are really written, so that it is really consumed (an untouched
// Linux page costs nothing). Taking stops when an allocation fails or when the memory the system
// still has available falls below a floor: memory overcommit rarely lets an allocation fail, and
// touching memory beyond what is available would bring in the OOM killer, which might pick this
// program before it can give the memory back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

constexpr std::size_t SmallStressBlockSize = 131072;  // 128 KiB
constexpr std::size_t LargeStressBlockSize = 2097152; // 2 MiB
constexpr std::size_t StressBlockListCapacity = 262144;
constexpr std::int64_t AvailableMemoryFloor = 64 * 1024 * 1024;
constexpr int ProcessorStressThreadCount = 64;

// True when the process may lock a large block into memory: it holds CAP_IPC_LOCK, or its
// RLIMIT_MEMLOCK allows a whole large block.
bool EnableLockMemoryPrivilege();
// "MemAvailable" of /proc/meminfo in bytes; none when it cannot be read.
std::optional<std::int64_t> AvailableMemoryBytes();

// The memory blocks held by the stress test, in allocation order. The blocks are given back by
// Release and when the list goes.
class TMemoryBlocks {
public:
    TMemoryBlocks();
    ~TMemoryBlocks();
    TMemoryBlocks(const TMemoryBlocks&) = delete;
    TMemoryBlocks& operator=(const TMemoryBlocks&) = delete;

    struct TConsumeOptions {
        std::size_t BlockSize = SmallStressBlockSize;
        // Asked before each allocation; the default reads the available memory and stops below
        // AvailableMemoryFloor.
        std::function<bool()> MayContinue;
        // Called after each block, so that a window can keep painting.
        std::function<void()> Progress;
    };

    // Allocates blocks until an allocation fails or MayContinue says no. Each block is locked
    // into memory where that succeeds, written whole with its offsets modulo 256 and unlocked.
    void Consume(const TConsumeOptions& AOptions);
    // Gives every block back, the last first.
    void Release();

    std::size_t Count() const { return FBlocks.size(); }
    std::size_t BlockSize() const { return FBlockSize; }
    std::size_t LockedCount() const { return FLockedCount; }
    const std::vector<void*>& Blocks() const { return FBlocks; }

private:
    std::vector<void*> FBlocks;
    std::size_t FBlockSize = 0;
    std::size_t FLockedCount = 0;
};

// True when the bytes of ABlock are 0, 1, ..., 255, 0, 1, ... over ASize bytes.
bool HoldsStressPattern(const void* ABlock, std::size_t ASize);

// One busy thread of the processor test: it starts at once, pauses 2 seconds (a stop request
// ends the pause), then counts until it is asked to stop.
class TEatProcessorThread {
public:
    TEatProcessorThread();
    // Asks the thread to stop and waits for it.
    ~TEatProcessorThread();
    TEatProcessorThread(const TEatProcessorThread&) = delete;
    TEatProcessorThread& operator=(const TEatProcessorThread&) = delete;

    void Terminate();
    // Waits for the thread to end.
    void WaitFor();
    // The count reached, once the thread has ended.
    std::uint64_t Steps() const { return FSteps.load(); }

private:
    void Execute();

    std::atomic<bool> FTerminated{false};
    std::atomic<std::uint64_t> FSteps{0};
    std::mutex FPauseMutex;
    std::condition_variable FPauseEnded;
    std::thread FThread;
};

// The running busy threads; freeing the list stops them all before it waits for the first.
class TEatProcessorThreads {
public:
    // Starts ACount threads.
    explicit TEatProcessorThreads(int ACount = ProcessorStressThreadCount);
    ~TEatProcessorThreads();
    TEatProcessorThreads(const TEatProcessorThreads&) = delete;
    TEatProcessorThreads& operator=(const TEatProcessorThreads&) = delete;

    std::size_t Count() const { return FThreads.size(); }

private:
    std::vector<std::unique_ptr<TEatProcessorThread>> FThreads;
};

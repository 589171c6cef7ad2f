/*
 * Takes up memory and processor time for a stress test. TMemoryBlocks::Consume maps anonymous
 * blocks one at a time and fills each with a byte pattern that HoldsStressPattern can check. It
 * stops when MayContinue says so, when mmap fails or, by default, when MemAvailable falls below
 * AvailableMemoryFloor; Release unmaps the blocks in reverse order. Each TEatProcessorThread spins
 * a counter after an interruptible pause until Terminate is called.
 */
#include "client/core/StressTest.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto InitialPause = 2000ms;

bool HoldsLockCapability() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // Version 3 of capget fills two data words. CAP_TO_INDEX picks the word and CAP_TO_MASK the
    // bit, and a failed call counts as not held.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

// One block's worth of the pattern, copied into every block.
std::vector<unsigned char> PatternOf(std::size_t ASize) {
    std::vector<unsigned char> pattern(ASize);
    for (std::size_t offset = 0; offset < ASize; ++offset)
        pattern[offset] = static_cast<unsigned char>(offset % 256);
    return pattern;
}

bool EnoughMemoryAvailable() {
    const std::optional<std::int64_t> available = AvailableMemoryBytes();
    return !available || *available >= AvailableMemoryFloor;
}

} // namespace

bool EnableLockMemoryPrivilege() {
    if (HoldsLockCapability())
        return true;
    rlimit limit{};
    return ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= LargeStressBlockSize);
}

std::optional<std::int64_t> AvailableMemoryBytes() {
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report no size: read to the end, then look for the line.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        // "MemAvailable:   2048 kB" simplifies to three fields. Field 1 is the count, and times
        // 1024 it gives 2097152 bytes.
        const std::int64_t kibibytes = fields.value(1).toLongLong(&ok);
        return ok ? std::optional<std::int64_t>(kibibytes * 1024) : std::nullopt;
    }
    return std::nullopt;
}

bool HoldsStressPattern(const void* ABlock, std::size_t ASize) {
    const auto* bytes = static_cast<const unsigned char*>(ABlock);
    for (std::size_t offset = 0; offset < ASize; ++offset)
        if (bytes[offset] != static_cast<unsigned char>(offset % 256))
            return false;
    return true;
}

TMemoryBlocks::TMemoryBlocks() {
    FBlocks.reserve(StressBlockListCapacity);
}

TMemoryBlocks::~TMemoryBlocks() {
    Release();
}

void TMemoryBlocks::Consume(const TConsumeOptions& AOptions) {
    FBlockSize = AOptions.BlockSize;
    const std::vector<unsigned char> pattern = PatternOf(FBlockSize);
    // The available memory is read once per large block's worth of blocks, not for every one.
    const std::size_t blocksPerReading =
        std::max<std::size_t>(1, LargeStressBlockSize / FBlockSize);
    std::size_t blocksSinceReading = 0;
    const std::function<bool()> mayContinue = AOptions.MayContinue ? AOptions.MayContinue : [&] {
        // The post-increment makes the first call (count 0) read memory. Calls 1 to n-1 then pass
        // without reading, and call n reads again.
        if (blocksSinceReading++ % blocksPerReading != 0)
            return true;
        return EnoughMemoryAvailable();
    };
    while (mayContinue()) {
        void* block =
            ::mmap(nullptr, FBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            break;
        // Locking is tried, as on a system where locked pages are the way to hold memory; the
        // block is written in any case, since only written pages are really taken.
        const bool locked = ::mlock(block, FBlockSize) == 0;
        std::memcpy(block, pattern.data(), FBlockSize);
        if (locked) {
            ::munlock(block, FBlockSize);
            ++FLockedCount;
        }
        // If push_back throws, the block is unmapped before the rethrow, so no mapping is left
        // outside FBlocks.
        try {
            FBlocks.push_back(block);
        } catch (...) {
            ::munmap(block, FBlockSize);
            throw;
        }
        if (AOptions.Progress)
            AOptions.Progress();
    }
}

void TMemoryBlocks::Release() {
    for (auto block = FBlocks.rbegin(); block != FBlocks.rend(); ++block)
        if (*block != nullptr)
            ::munmap(*block, FBlockSize);
    FBlocks.clear();
    FLockedCount = 0;
}

TEatProcessorThread::TEatProcessorThread() : FThread([this] { Execute(); }) {}

TEatProcessorThread::~TEatProcessorThread() {
    Terminate();
    WaitFor();
}

void TEatProcessorThread::WaitFor() {
    if (FThread.joinable())
        FThread.join();
}

void TEatProcessorThread::Terminate() {
    {
        const std::lock_guard<std::mutex> lock(FPauseMutex);
        // The flag is set under the mutex so the pausing thread cannot miss it between checking
        // the predicate and going to sleep.
        FTerminated.store(true);
    }
    FPauseEnded.notify_all();
}

void TEatProcessorThread::Execute() {
    {
        std::unique_lock<std::mutex> lock(FPauseMutex);
        // Terminate can cut the pause short. The predicate also covers a Terminate that came
        // before the wait and spurious wakeups.
        FPauseEnded.wait_for(lock, InitialPause, [this] { return FTerminated.load(); });
    }
    // A signed 64-bit count that wraps from the largest value to the smallest: counted in
    // unsigned arithmetic, where wrapping is defined.
    std::uint64_t counter = 0;
    while (!FTerminated.load(std::memory_order_relaxed))
        ++counter;
    FSteps.store(counter);
}

TEatProcessorThreads::TEatProcessorThreads(int ACount) {
    FThreads.reserve(size_t(ACount));
    for (int i = 0; i < ACount; ++i)
        FThreads.push_back(std::make_unique<TEatProcessorThread>());
}

TEatProcessorThreads::~TEatProcessorThreads() {
    for (const auto& thread : FThreads)
        thread->Terminate();
    // All threads are told to stop first, so they end together. Clearing then destroys each one,
    // and each destructor joins its thread.
    FThreads.clear();
}

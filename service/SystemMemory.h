// Free memory as the kernel reports it, and memory that is really committed (every page
// touched), for the start-up reserve and the overflow check.
#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <optional>

struct TMemoryInfo {
    qint64 AvailableBytes; // "MemAvailable": what can be allocated without swapping
    qint64 SwapFreeBytes;  // "SwapFree"
};

// Reads /proc/meminfo (or the given file); nothing when it cannot be read or lacks the values.
std::optional<TMemoryInfo> ReadMemoryInfo(const QString& APath = QStringLiteral("/proc/meminfo"));

// An anonymous mapping whose pages are all touched, so that the memory is really in use.
class TCommittedMemory {
public:
    TCommittedMemory() = default;
    ~TCommittedMemory() { Release(); }
    TCommittedMemory(const TCommittedMemory&) = delete;
    TCommittedMemory& operator=(const TCommittedMemory&) = delete;

    // Releases what is held, then maps and touches ABytes; false when the mapping fails.
    bool Commit(qint64 ABytes);
    void Release();
    // Safe to read from any thread (the metrics read it while a reboot releases it).
    qint64 Size() const { return qint64(FSize.load()); }

private:
    void* FData = nullptr;
    std::atomic<size_t> FSize = 0;
};

// The overflow check: true when ABytes could be allocated and touched, and were released again.
// Memory that the kernel says is not there counts as a failed allocation without touching it,
// so that the check itself never drives the machine into the out-of-memory killer.
bool CanCommitMemory(qint64 ABytes);

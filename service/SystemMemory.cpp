/*
 * Reads the kernel's free-memory figures and commits memory by mapping it anonymously and writing
 * to every page. CanCommitMemory compares the request with MemAvailable plus SwapFree before it
 * maps anything, then commits a local TCommittedMemory probe that its destructor unmaps again.
 */
#include "service/SystemMemory.h"

#include <QFile>
#include <QRegularExpression>
#include <sys/mman.h>
#include <unistd.h>

std::optional<TMemoryInfo> ReadMemoryInfo(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<qint64> available;
    std::optional<qint64> swapFree;
    static const QRegularExpression line(QStringLiteral("^(\\w+):\\s+(\\d+) kB$"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(raw));
        if (!match.hasMatch())
            continue;
        // The file counts in kB, so "MemAvailable: 2048 kB" becomes 2097152 bytes.
        const qint64 bytes = match.captured(2).toLongLong() * 1024;
        if (match.captured(1) == u"MemAvailable")
            available = bytes;
        else if (match.captured(1) == u"SwapFree")
            swapFree = bytes;
    }
    if (!available || !swapFree)
        return std::nullopt;
    return TMemoryInfo{*available, *swapFree};
}

bool TCommittedMemory::Commit(qint64 ABytes) {
    Release();
    if (ABytes <= 0)
        return true;
    void* data =
        mmap(nullptr, size_t(ABytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return false;
    FData = data;
    const size_t size = size_t(ABytes);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    volatile char* bytes = static_cast<char*>(FData);
    // One write per page makes the kernel supply each page now; 10240000 bytes with 4096-byte
    // pages take 2500 writes.
    for (size_t offset = 0; offset < size; offset += page)
        bytes[offset] = 1;
    FSize = size;
    return true;
}

void TCommittedMemory::Release() {
    if (FData)
        munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
}

bool CanCommitMemory(qint64 ABytes) {
    // When the file cannot be read, the pre-check is skipped and only the mapping decides.
    if (const std::optional<TMemoryInfo> info = ReadMemoryInfo())
        if (info->AvailableBytes + info->SwapFreeBytes < ABytes)
            return false;
    TCommittedMemory probe;
    return probe.Commit(ABytes);
}

#include "common/Clock.h"

namespace {
std::mutex& ClockLock() {
    static std::mutex lock;
    return lock;
}
ClockFunction& InstalledClock() {
    static ClockFunction clock;
    return clock;
}

// The local time of the current millisecond, worked out once. Each reading of the local time
// has the C library check the time zone file on disk, and a load that makes thousands of
// statuses at once would pay for that thousands of times.
QDateTime SystemDateTime() {
    static std::mutex lock;
    static qint64 cachedMSecs = -1;
    static QDateTime cached;
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard guard(lock);
    if (msecs != cachedMSecs) {
        cached = QDateTime::fromMSecsSinceEpoch(msecs);
        cachedMSecs = msecs;
    }
    return cached;
}

} // namespace

QDateTime CurrentDateTime() {
    ClockFunction clock;
    {
        std::lock_guard guard(ClockLock());
        clock = InstalledClock();
    }
    return clock ? clock() : SystemDateTime();
}

ScopedClockOverride::ScopedClockOverride(ClockFunction clock) {
    std::lock_guard guard(ClockLock());
    FPrevious = std::exchange(InstalledClock(), std::move(clock));
}

ScopedClockOverride::~ScopedClockOverride() {
    std::lock_guard guard(ClockLock());
    InstalledClock() = std::move(FPrevious);
}

QDateTime ManualClock::Now() const {
    std::lock_guard guard(FLock);
    return FNow;
}

void ManualClock::Set(const QDateTime& value) {
    std::lock_guard guard(FLock);
    FNow = value;
}

void ManualClock::Advance(qint64 seconds) {
    std::lock_guard guard(FLock);
    FNow = FNow.addSecs(seconds);
}

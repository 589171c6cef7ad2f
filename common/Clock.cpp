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
} // namespace

QDateTime CurrentDateTime() {
    ClockFunction clock;
    {
        std::lock_guard guard(ClockLock());
        clock = InstalledClock();
    }
    return clock ? clock() : QDateTime::currentDateTime();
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

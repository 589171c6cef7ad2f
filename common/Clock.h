// The one source of "now" for logic code, replaceable in tests.
#pragma once

#include <QDateTime>
#include <functional>
#include <mutex>

using ClockFunction = std::function<QDateTime()>;

// Current local date-time from the installed clock (the system clock by default).
QDateTime CurrentDateTime();

// Installs a clock for the lifetime of the object and restores the previous one after.
// Install before starting threads that read the clock.
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(ClockFunction clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    ClockFunction FPrevious;
};

// A clock that tests move by hand.
class ManualClock {
public:
    explicit ManualClock(QDateTime start) : FNow(std::move(start)) {}
    QDateTime Now() const;
    void Set(const QDateTime& value);
    void Advance(qint64 seconds);
    ClockFunction Function() {
        return [this] { return Now(); };
    }

private:
    mutable std::mutex FLock;
    QDateTime FNow;
};

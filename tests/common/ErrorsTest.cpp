/*
 * Checks that a failed assertion reports its message with the source path and line. Also checks
 * that a ManualClock installed through ScopedClockOverride controls CurrentDateTime only inside
 * its scope. Without an override, the clock must track the system's local time.
 */
#include "common/Errors.h"
#include "common/Clock.h"

#include <QThread>
#include <cstdlib>
#include <gtest/gtest.h>

TEST(Assertion, MessageNamesRealSourceAndLine) {
    // The assertion sits two lines below this one, so inserting a line between them breaks the
    // expected number.
    const int line = __LINE__ + 2;
    try {
        VIGILON_ASSERT(1 + 1 == 3, QStringLiteral("Broken"));
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Broken (tests/common/ErrorsTest.cpp, line %1)").arg(line));
    }
}

TEST(Clock, OverrideIsScopedAndManualClockAdvances) {
    const QDateTime start(QDate(2024, 1, 2), QTime(3, 4, 5));
    ManualClock manual(start);
    {
        // The override lives only for this block; the year check after it relies on the real clock
        // being back, which is later than the manual start date.
        ScopedClockOverride scope(manual.Function());
        EXPECT_EQ(CurrentDateTime(), start);
        // Advancing by 179 seconds moves the reported time by exactly that much, with no real time
        // added.
        manual.Advance(179);
        EXPECT_EQ(CurrentDateTime(), start.addSecs(179));
    }
    EXPECT_GT(CurrentDateTime().date().year(), 2024);
}

// Without an override the clock is the system's local time, read anew as it moves on.
TEST(Clock, FollowsTheSystemClock) {
    const QDateTime first = CurrentDateTime();
    EXPECT_EQ(first.timeSpec(), Qt::LocalTime);
    EXPECT_LE(std::abs(first.msecsTo(QDateTime::currentDateTime())), 1000);
    QThread::msleep(20);
    EXPECT_GE(first.msecsTo(CurrentDateTime()), 15);
}

#include "common/Errors.h"
#include "common/Clock.h"

#include <gtest/gtest.h>

TEST(Assertion, MessageNamesRealSourceAndLine) {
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
        ScopedClockOverride scope(manual.Function());
        EXPECT_EQ(CurrentDateTime(), start);
        manual.Advance(179);
        EXPECT_EQ(CurrentDateTime(), start.addSecs(179));
    }
    EXPECT_GT(CurrentDateTime().date().year(), 2024);
}

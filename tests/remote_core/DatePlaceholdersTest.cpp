/*
 * Tests ExpandDatePlaceholders, which replaces {Today}, {Tomorrow} and the first {DateFormat:...}
 * tag in a string using the overridable clock. It also tests FormatDatePattern, which formats a
 * date-time by a letter pattern for a given locale. The parameterised cases fix the clock on a
 * chosen day through ManualClock and ScopedClockOverride, then compare the expanded string with
 * the expected one. Separate tests cover an unclosed tag, locale names and separators, minutes
 * versus months, and letter case.
 */
#include "remoteclient/core/DatePlaceholders.h"

#include "common/Clock.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// Name labels the case, Today is the date the clock is set to, and Input is expanded and compared
// with Expected.
struct TExpandCase {
    const char* Name;
    QDate Today;
    const char* Input;
    const char* Expected;
};

// Test names and failures show the case by its name rather than by its bytes.
void PrintTo(const TExpandCase& ACase, std::ostream* AStream) {
    *AStream << ACase.Name;
}

class ExpandDatePlaceholdersTest : public testing::TestWithParam<TExpandCase> {};

TEST_P(ExpandDatePlaceholdersTest, ExpandsWithTheCurrentDate) {
    const TExpandCase& c = GetParam();
    // The time of day plays no part in the expected strings; only the date changes them.
    ManualClock clock(QDateTime(c.Today, QTime(17, 45, 12)));
    ScopedClockOverride scope(clock.Function());
    EXPECT_EQ(ExpandDatePlaceholders(QString::fromUtf8(c.Input)), QString::fromUtf8(c.Expected));
}

const QDate June15(2012, 6, 15);

// Without a DateFormat tag the pattern yyyy.mm.dd is used. A tag is removed from the output and
// sets the format for every {Today} and {Tomorrow}, wherever it stands. In
// OnlyFirstDateFormatTaken the first tag sets yyyymmdd, giving 20120615, and the second stays as
// text. A lowercase dateformat tag is left as text with the default format applied. Quoted text is
// copied as is, whether in single or double quotes, and yy gives 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandDatePlaceholdersTest,
    testing::Values(
        TExpandCase{"DefaultPattern", June15, "http://h/logs/{Today}", "http://h/logs/2012.06.15"},
        TExpandCase{"PatternAnywhereAndAnyCase", June15,
                    "http://h/{TODAY}/x?{DateFormat:dd-mm-yyyy}&t={tomorrow}",
                    "http://h/15-06-2012/x?&t=16-06-2012"},
        TExpandCase{"TomorrowCrossesMonthEnd", QDate(2012, 6, 30), "{Tomorrow}", "2012.07.01"},
        TExpandCase{"TomorrowCrossesYearEnd", QDate(2012, 12, 31), "{Tomorrow}", "2013.01.01"},
        TExpandCase{"NoPlaceholders", June15, "http://h/a.html?x={y}", "http://h/a.html?x={y}"},
        TExpandCase{"EveryOccurrenceReplaced", June15, "{Today}/{today}", "2012.06.15/2012.06.15"},
        TExpandCase{"OnlyFirstDateFormatTaken", June15,
                    "{DateFormat:yyyymmdd}{DateFormat:dd}/{Today}", "{DateFormat:dd}/20120615"},
        TExpandCase{"DateFormatNeedsExactCase", June15, "{dateformat:dd}{Today}",
                    "{dateformat:dd}2012.06.15"},
        TExpandCase{"QuotedTextAndTwoDigitYear", June15, "{DateFormat:'d='d\"/\"yy}{Today}",
                    "d=15/12"}),
    [](const testing::TestParamInfo<TExpandCase>& info) { return info.param.Name; });

// When the DateFormat tag is not closed, {Today} takes the locale's short date and the unclosed
// tag stays in the output as text.
TEST(ExpandDatePlaceholders, UnclosedDateFormatWritesTheLocaleShortDate) {
    ManualClock clock(QDateTime(June15, QTime(8, 0)));
    ScopedClockOverride scope(clock.Function());
    const QString expected = QLocale().toString(June15, QLocale::ShortFormat);
    EXPECT_EQ(ExpandDatePlaceholders(QStringLiteral("{Today}-{DateFormat:dd")),
              expected + QStringLiteral("-{DateFormat:dd"));
}

TEST(FormatDatePattern, NamesAndSeparatorComeFromTheLocale) {
    const QDateTime friday(June15, QTime(9, 7));
    const QLocale german(QLocale::German, QLocale::Germany);
    // In the German locale, ddd and dddd give the short and long day names, / becomes the locale's
    // date separator (a dot), and m with no hour before it is the month, 6.
    EXPECT_EQ(FormatDatePattern(QStringLiteral("ddd dddd, d/m/yy"), friday, german),
              QStringLiteral("Fr. Freitag, 15.6.12"));
    EXPECT_EQ(FormatDatePattern(QStringLiteral("mmm mmmm"), friday, german),
              QStringLiteral("Juni Juni"));
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(FormatDatePattern(QStringLiteral("mmm mmmm dd/mm"), friday, american),
              QStringLiteral("Jun June 15/06"));
}

TEST(FormatDatePattern, MinutesFollowAnHourAndLettersMatchInEitherCase) {
    const QDateTime value(QDate(2024, 3, 5), QTime(9, 7));
    const QLocale c = QLocale::c();
    // mm right after hh is minutes (07), elsewhere month (03); upper-case letters work the same,
    // and text before yyyy that is not a pattern letter passes through unchanged.
    EXPECT_EQ(FormatDatePattern(QStringLiteral("hh:mm dd.mm"), value, c),
              QStringLiteral("09:07 05.03"));
    EXPECT_EQ(FormatDatePattern(QStringLiteral("YYYY-MM-DD"), value, c),
              QStringLiteral("2024-03-05"));
    EXPECT_EQ(FormatDatePattern(QStringLiteral("report_x.yyyy"), value, c),
              QStringLiteral("report_x.2024"));
}

} // namespace

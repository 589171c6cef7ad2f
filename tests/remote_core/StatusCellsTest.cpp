/*
 * Tests the status table's cell formatters: downtime, times, and a row's cells in column order.
 */
#include "remoteclient/core/StatusCells.h"

#include <gtest/gtest.h>

// Hours are blank-padded to four places and minutes to two, so 65 gives "   1: 5". 600000 minutes
// gives 10000 hours, which overflows the width.
TEST(StatusCells, DowntimeIsBlankPaddedHoursAndMinutes) {
    const struct {
        int Minutes;
        const char* Expected;
    } cases[] = {
        {0, "   0: 0"}, {65, "   1: 5"}, {600, "  10: 0"}, {59, "   0:59"}, {600000, "10000: 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDowntime(c.Minutes), QString::fromLatin1(c.Expected)) << c.Minutes;
}

TEST(StatusCells, TimesShowHoursAndMinutesAndNeverAsMidnight) {
    // An invalid date-time prints "00:00", and seconds are dropped.
    EXPECT_EQ(FormatStatusTime(QDateTime()), "00:00");
    EXPECT_EQ(FormatStatusTime(QDateTime(QDate(2024, 3, 1), QTime(7, 5, 59))), "07:05");
    EXPECT_EQ(FormatStatusTime(QDateTime(QDate(2024, 3, 1), QTime(23, 59))), "23:59");
}

TEST(StatusCells, RowCellsAreInColumnOrder) {
    TStatusRowValues values;
    values.Link = "http://127.0.0.1:1/";
    values.StatusText = "Initial state";
    values.LastCheckDT = QDateTime(QDate(2024, 3, 1), QTime(14, 2));
    // 61 minutes gives "   1: 1"; the unset last success and next check show "00:00".
    values.DowntimeMinutes = 61;
    EXPECT_EQ(StatusRowCells(values), QStringList({"http://127.0.0.1:1/", "Initial state", "14:02",
                                                   "00:00", "00:00", "   1: 1"}));
    // Seven columns, one more than the six row cells.
    EXPECT_EQ(StatusTableColumns().size(), 7);
}

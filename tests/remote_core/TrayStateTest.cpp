/*
 * Tests how tray rows fold into a summary and how summaries drive the tray. TTraySummaryBuilder
 * takes rows as checked flag, success flag and URL, and Finish gives a state and hint text.
 * ApplyTraySummary passes a summary to TMemoryTray, which records the icon and hint and reports
 * notifications through a callback.
 */
#include "remoteclient/core/TrayState.h"

#include <gtest/gtest.h>

namespace {
struct TRow {
    bool Checked;
    bool Success;
    const char* URL;
};

TTraySummary Summarise(std::initializer_list<TRow> rows) {
    TTraySummaryBuilder builder;
    for (const TRow& row : rows)
        builder.AddRow(row.Checked, row.Success, QString::fromLatin1(row.URL));
    return builder.Finish();
}

// One notification as the tray callback received it.
struct TShown {
    QString Text;
    int Seconds;
    TTrayNotifyType Type;
};
} // namespace

TEST(TrayState, SummaryListsSuccessesOnlyWhenAllAreWell) {
    const TTraySummary empty = Summarise({});
    EXPECT_EQ(empty.State, osEmpty);
    EXPECT_EQ(empty.Text, "");

    // Unchecked rows are skipped. With every checked row successful, each success is listed,
    // ending in CRLF.
    const TTraySummary well =
        Summarise({{true, true, "a"}, {false, false, "never"}, {true, true, "b"}});
    EXPECT_EQ(well.State, osAllWell);
    EXPECT_EQ(well.Text, "a: Status Ok\r\nb: Status Ok\r\n");

    // Any failure gives osFailure, and only the failures are listed.
    const TTraySummary failed =
        Summarise({{true, true, "a"}, {true, false, "b"}, {true, false, "c"}, {true, true, "d"}});
    EXPECT_EQ(failed.State, osFailure);
    EXPECT_EQ(failed.Text, "b: Check failed\r\nc: Check failed\r\n");

    // Rows that were never checked do not count, but the table is not empty.
    const TTraySummary unchecked = Summarise({{false, false, "x"}});
    EXPECT_EQ(unchecked.State, osAllWell);
    EXPECT_EQ(unchecked.Text, "");
}

TEST(TrayState, NotifiesOnlyOnEnteringAllWellOrFailure) {
    std::vector<TShown> shown;
    TMemoryTray tray([&](const QString& text, int seconds, TTrayNotifyType type) {
        shown.push_back({text, seconds, type});
    });

    ApplyTraySummary(tray, {osEmpty, ""});
    EXPECT_TRUE(shown.empty());

    // Entering osAllWell shows a 3-second info notification and sets icon index 1.
    ApplyTraySummary(tray, {osAllWell, "a: Status Ok\r\n"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Seconds, 3);
    EXPECT_EQ(shown[0].Type, TTrayNotifyType::bfInfo);
    EXPECT_EQ(tray.IconIndex(), 1);

    ApplyTraySummary(tray, {osFailure, "a: Check failed\r\n"});
    // A second failure in a row gives no new notification, though the hint updates.
    ApplyTraySummary(tray, {osFailure, "b: Check failed\r\n"});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Text, "a: Check failed\r\n");
    EXPECT_EQ(shown[1].Seconds, 5);
    EXPECT_EQ(shown[1].Type, TTrayNotifyType::bfWarning);
    EXPECT_EQ(tray.Hint(), "b: Check failed\r\n"); // the hint follows even without a notification

    // Returning to empty sets icon 0 and clears the hint, without a notification.
    ApplyTraySummary(tray, {osEmpty, ""});
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(tray.IconIndex(), 0);
    EXPECT_EQ(tray.Hint(), "");
}

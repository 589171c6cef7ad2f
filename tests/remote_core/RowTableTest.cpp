/*
 * Tests TRowTable with a small item type. Rows stay sorted by caption, with equal captions in
 * arrival order, and a caption change moves the row. A BeginUpdate/EndUpdate bracket defers
 * sorting and signals until its end. Selection obeys the table's single or multiple mode. A row
 * counts as belonging to an object only while it holds that object.
 */
#include "remoteclient/core/RowTable.h"

#include <gtest/gtest.h>

namespace {
// Rows point at these items, which live on the test's stack.
struct TItem {
    int Id;
};
using TItemTable = TRowTable<TItem>;

// The captions in table order.
QStringList Captions(const TItemTable& table) {
    QStringList captions;
    for (int i = 0; i < table.Count(); ++i)
        captions << table.At(i)->Caption();
    return captions;
}

// Sets the object first and the caption last; setting the caption is what places the row in the
// sort order.
TItemTable::Row* AddCaptioned(TItemTable& table, const QString& caption, TItem* item = nullptr) {
    auto* row = table.AddRow();
    row->SetObject(item);
    row->SetCaption(caption);
    return row;
}
} // namespace

TEST(RowTable, KeepsRowsSortedByCaptionAndEqualCaptionsInArrivalOrder) {
    TItemTable table(TRowTableBase::TSelectionMode::Multiple);
    TItem a{1}, b{2}, c{3}, d{4};
    AddCaptioned(table, "Site", &a);
    AddCaptioned(table, "Server", &b);
    AddCaptioned(table, "Site", &c);
    AddCaptioned(table, "Server", &d);
    // Equal captions keep arrival order: b before d, and a before c.
    EXPECT_EQ(Captions(table), QStringList({"Server", "Server", "Site", "Site"}));
    EXPECT_EQ(table.At(0)->Object(), &b);
    EXPECT_EQ(table.At(1)->Object(), &d);
    EXPECT_EQ(table.At(2)->Object(), &a);
    EXPECT_EQ(table.At(3)->Object(), &c);

    // A changed caption moves its row; the row object stays the same.
    auto* moved = table.At(3);
    // "Alpha" sorts before "Server", so the row moves from index 3 to index 0.
    moved->SetCaption("Alpha");
    EXPECT_EQ(table.At(0), moved);
    EXPECT_EQ(Captions(table), QStringList({"Alpha", "Server", "Server", "Site"}));
}

TEST(RowTable, ComparisonIsCaseSensitiveAndLocaleAware) {
    // Captions that differ only in case do not compare equal.
    EXPECT_NE(TRowTableBase::CompareCaptions("http://a", "http://A"), 0);
    EXPECT_EQ(TRowTableBase::CompareCaptions("Same", "Same"), 0);
    // The ordering follows QString::localeAwareCompare.
    EXPECT_EQ(TRowTableBase::CompareCaptions("a", "b"), QString::localeAwareCompare("a", "b"));
}

TEST(RowTable, UpdateBracketSortsOnceAndSignalsOnce) {
    TItemTable table(TRowTableBase::TSelectionMode::Multiple);
    int layoutSignals = 0;
    std::vector<int> changedRows;
    QObject::connect(&table, &TRowTableBase::LayoutChanged, [&] { ++layoutSignals; });
    QObject::connect(&table, &TRowTableBase::RowChanged,
                     [&](int index) { changedRows.push_back(index); });
    // Inside the bracket, adding rows and setting cells send no LayoutChanged.
    table.BeginUpdate();
    for (const char* caption : {"c", "a", "b"}) {
        auto* row = table.AddRow();
        row->SetCaption(caption);
        row->SetCells({"x"});
    }
    EXPECT_EQ(layoutSignals, 0);
    // EndUpdate sorts c, a, b into a, b, c and sends one LayoutChanged and no RowChanged.
    table.EndUpdate();
    EXPECT_EQ(layoutSignals, 1);
    EXPECT_TRUE(changedRows.empty());
    EXPECT_EQ(Captions(table), QStringList({"a", "b", "c"}));

    // A cell change sends RowChanged with the row's current index.
    table.At(1)->SetCell(0, "y");
    EXPECT_EQ(changedRows, std::vector<int>({1}));
    table.At(1)->SetCell(0, "y"); // unchanged text signals nothing
    EXPECT_EQ(changedRows.size(), 1u);
}

TEST(RowTable, SelectionFollowsTheTableMode) {
    TItemTable single(TRowTableBase::TSelectionMode::Single);
    auto* first = AddCaptioned(single, "a");
    auto* second = AddCaptioned(single, "b");
    // In single mode, selecting the second row deselects the first.
    first->SetSelected(true);
    second->SetSelected(true);
    EXPECT_FALSE(first->Selected());
    EXPECT_EQ(single.SelectedRows(), std::vector<TItemTable::Row*>({second}));

    TItemTable multiple(TRowTableBase::TSelectionMode::Multiple);
    auto* x = AddCaptioned(multiple, "x");
    auto* y = AddCaptioned(multiple, "y");
    y->SetSelected(true);
    x->SetSelected(true);
    // SelectedRows follows table order, x then y, whatever order they were selected in.
    EXPECT_EQ(multiple.SelectedRows(), std::vector<TItemTable::Row*>({x, y}));
    multiple.SetFocusedRow(y);
    // Deleting the focused row clears the focus and drops the row from the selection, leaving 1.
    multiple.DeleteRow(y);
    EXPECT_EQ(multiple.FocusedRow(), nullptr);
    EXPECT_EQ(multiple.SelectedCount(), 1);
}

TEST(RowTable, RecognisesARowOnlyWhileItHoldsTheSameObject) {
    TItemTable table(TRowTableBase::TSelectionMode::Single);
    TItem first{1}, second{2};
    auto* row = AddCaptioned(table, "Server", &first);
    EXPECT_TRUE(table.HoldsRowFor(row, &first));
    // After the swap, the row no longer counts for the old object; FindByObject looks up the
    // current one.
    row->SetObject(&second);
    EXPECT_FALSE(table.HoldsRowFor(row, &first));
    EXPECT_EQ(table.FindByObject(&second), row);
    // After Clear, the old row pointer counts for no object.
    table.Clear();
    EXPECT_FALSE(table.HoldsRowFor(row, &second));
}

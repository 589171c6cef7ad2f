/*
 * Tests TInt64List, a growable array of 64-bit integers. It covers index checks with their exact
 * EListError messages, the capacity growth steps, and search and reordering. It also covers Assign
 * with each TListAssignOp. Items copies Count values from the buffer List() exposes, ListOf builds
 * a list through Add, and ListErrorOf turns an expected EListError into its message.
 */
#include "common/Int64List.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<qint64> Items(const TInt64List& AList) {
    return std::vector<qint64>(AList.List(), AList.List() + AList.Count());
}

TInt64List ListOf(std::initializer_list<qint64> AItems) {
    TInt64List list;
    for (qint64 item : AItems)
        list.Add(item);
    return list;
}

QString ListErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const EListError& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(Int64List, InsertDeleteAndBounds) {
    TInt64List list = ListOf({10, 20});
    // Insert accepts Count as an index but not Count + 1, as the bounds check below shows with 4.
    list.Insert(list.Count(), 30); // at Count appends
    list.Insert(0, 5);
    EXPECT_EQ(Items(list), (std::vector<qint64>{5, 10, 20, 30}));
    EXPECT_EQ(list.First(), 5);
    EXPECT_EQ(list.Last(), 30);
    list.Delete(1);
    EXPECT_EQ(Items(list), (std::vector<qint64>{5, 20, 30}));

    EXPECT_EQ(ListErrorOf([&] { list.Insert(list.Count() + 1, 1); }),
              "List index out of bounds (4)");
    EXPECT_EQ(ListErrorOf([&] { list.Get(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ListErrorOf([&] { list.Delete(3); }), "List index out of bounds (3)");
    EXPECT_EQ(ListErrorOf([&] { TInt64List().Last(); }), "List index out of bounds (-1)");
    // A capacity below Count (3) is refused, as is 0x8000000; each message quotes the value asked
    // for.
    EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(2); }), "List capacity too high (2)");
    EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(0x8000000); }),
              "List capacity too high (134217728)");
    EXPECT_EQ(ListErrorOf([&] { list.SetCount(-1); }), "List count too high (-1)");
    EXPECT_EQ(ListErrorOf([&] { list.SetCount(0x8000000); }), "List count too high (134217728)");
    // None of the refused calls changed the items.
    EXPECT_EQ(Items(list), (std::vector<qint64>{5, 20, 30}));
}

TEST(Int64List, GrowthAndCount) {
    TInt64List list;
    std::vector<int> capacities;
    for (int i = 0; i < 100; ++i) {
        // A capacity is recorded each time the list is full before an Add, so the vector holds
        // every capacity reached; the last step is 76 + 76 / 4 = 95.
        if (list.Count() == list.Capacity())
            capacities.push_back(list.Capacity());
        list.Add(i);
    }
    // Grows by 4 up to 8, by 16 up to 64, then by a quarter.
    EXPECT_EQ(capacities, (std::vector<int>{0, 4, 8, 12, 28, 44, 60, 76, 95}));

    TInt64List sized = ListOf({7, 8, 9});
    sized.SetCount(5);
    EXPECT_EQ(Items(sized), (std::vector<qint64>{7, 8, 9, 0, 0}));
    sized.SetCount(2);
    sized.SetCount(3); // items dropped earlier come back as zeros
    EXPECT_EQ(Items(sized), (std::vector<qint64>{7, 8, 0}));
    sized.Clear();
    EXPECT_EQ(sized.Count(), 0);
    // Clear frees the storage, and Expand from capacity 0 gives 4.
    EXPECT_EQ(sized.Capacity(), 0);
    sized.Expand();
    EXPECT_EQ(sized.Capacity(), 4);
}

TEST(Int64List, SearchAndRearrange) {
    TInt64List list = ListOf({3, 0, 7, 3, 0, 9});
    EXPECT_EQ(list.IndexOf(3), 0);
    EXPECT_EQ(list.IndexOf(3, 1), 3);
    EXPECT_EQ(list.IndexOf(3, 4), -1);
    EXPECT_EQ(list.IndexOf(42), -1);
    // Remove returns the index it removed or -1; Extract returns the value or 0 when absent, so a
    // stored 0 and a miss look alike.
    EXPECT_EQ(list.Remove(7), 2);
    EXPECT_EQ(list.Remove(7), -1);
    EXPECT_EQ(list.Extract(9), 9);
    EXPECT_EQ(list.Extract(9), 0);
    EXPECT_EQ(Items(list), (std::vector<qint64>{3, 0, 3, 0}));
    // Pack drops the zero items and keeps the order of the rest.
    list.Pack();
    EXPECT_EQ(Items(list), (std::vector<qint64>{3, 3}));

    TInt64List moved = ListOf({1, 2, 3, 4});
    moved.Move(0, 3);
    // Move takes the item out and reinserts it at the target index, shifting the ones between.
    EXPECT_EQ(Items(moved), (std::vector<qint64>{2, 3, 4, 1}));
    moved.Exchange(0, 3);
    EXPECT_EQ(Items(moved), (std::vector<qint64>{1, 3, 4, 2}));
    moved.Put(1, 30);
    // The comparator returns negative, zero or positive, and its sign alone fixes the order.
    moved.Sort([](qint64 a, qint64 b) { return a < b ? -1 : a > b ? 1 : 0; });
    EXPECT_EQ(Items(moved), (std::vector<qint64>{1, 2, 4, 30}));
    moved.Sort([](qint64 a, qint64 b) { return a > b ? -1 : a < b ? 1 : 0; });
    EXPECT_EQ(Items(moved), (std::vector<qint64>{30, 4, 2, 1}));
}

TEST(Int64List, AssignOperators) {
    struct Case {
        TListAssignOp Operator;
        std::vector<qint64> Expected;
    };
    // With a third list, the list first becomes a copy of the first argument and then combines
    // with the third. Without one, its own content combines with the argument. laCopy yields the
    // other list. laSrcUnique keeps items only in the list: {1, 2}. laDestUnique keeps items only
    // in the other list: {4, 5}.
    const Case cases[] = {
        {TListAssignOp::laCopy, {3, 4, 5}},     {TListAssignOp::laAnd, {3}},
        {TListAssignOp::laOr, {1, 2, 3, 4, 5}}, {TListAssignOp::laXor, {1, 2, 4, 5}},
        {TListAssignOp::laSrcUnique, {1, 2}},   {TListAssignOp::laDestUnique, {4, 5}},
    };
    const TInt64List a = ListOf({1, 2, 3});
    const TInt64List b = ListOf({3, 4, 5});
    for (const Case& c : cases) {
        TInt64List withB = ListOf({99});
        withB.Assign(a, c.Operator, &b);
        EXPECT_EQ(Items(withB), c.Expected) << int(c.Operator);

        TInt64List withoutB = ListOf({1, 2, 3});
        withoutB.Assign(b, c.Operator);
        EXPECT_EQ(Items(withoutB), c.Expected) << int(c.Operator);
    }
    // The list may be one of its own sources.
    TInt64List self = ListOf({1, 2, 3});
    self.Assign(self, TListAssignOp::laOr, &b);
    EXPECT_EQ(Items(self), (std::vector<qint64>{1, 2, 3, 4, 5}));
    // The operand is read as it stood before the copy: {1, 2, 3} xor {1, 2, 3, 4, 5} gives {4, 5};
    // reading it after the copy would give an empty list.
    self.Assign(a, TListAssignOp::laXor, &self);
    EXPECT_EQ(Items(self), (std::vector<qint64>{4, 5}));
}

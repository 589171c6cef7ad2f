/*
 * Runs the same tests over the plain string list and the hashed one, so both keep one behaviour.
 * The tests cover name=value lookups, ownership of attached objects, sorted insertion and
 * duplicate rules, index and capacity errors, line and delimited text forms, and change events
 * grouped by update blocks. ListErrorOf returns the message of an EListError, or a marker text
 * when nothing is thrown.
 */
#include "common/StringList.h"
#include "common/HashedStringList.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Counts its own destruction, to show which list freed what.
class TTracked : public TObject {
public:
    explicit TTracked(int* ADestroyed) : FDestroyed(ADestroyed) {}
    ~TTracked() override { ++*FDestroyed; }

private:
    int* FDestroyed;
};

QString ListErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const EListError& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// The base behaviour holds for the plain and for the hashed list alike.
template <class TList> class StringListBase : public ::testing::Test {};
using ListKinds = ::testing::Types<TStringList, TUTF8RTHashedStringList>;
TYPED_TEST_SUITE(StringListBase, ListKinds);

} // namespace

TYPED_TEST(StringListBase, NamesValuesAndLookups) {
    TypeParam list;
    list.AddStrings(QStringList{"Alpha=1", "plain", "Beta=2=two", "=empty name"});
    // Whole-item lookup ignores letter case by default, and a bare name does not match an item
    // that has a value.
    EXPECT_EQ(list.IndexOf("ALPHA=1"), 0);
    EXPECT_EQ(list.IndexOf("alpha"), -1);
    EXPECT_EQ(list.IndexOfName("alpha"), 0);
    EXPECT_EQ(list.IndexOfName("plain"), -1);
    // An item without a separator has no name; one starting with the separator has the empty name.
    EXPECT_EQ(list.IndexOfName(""), 3);
    EXPECT_EQ(list.Names(2), "Beta");
    EXPECT_EQ(list.Names(1), "");
    // Only the first separator splits, so the value of "Beta=2=two" keeps its second "=".
    EXPECT_EQ(list.ValueFromIndex(2), "2=two");
    EXPECT_EQ(list.ValueFromIndex(1), "");
    EXPECT_EQ(list.Values("BETA"), "2=two");
    EXPECT_EQ(list.Values("missing"), "");

    // Setting an existing name rewrites the item with the name as passed ("beta"), and an unknown
    // name is appended. An empty value deletes the item and shifts the rest up.
    list.SetValues("beta", "3");
    EXPECT_EQ(list.Get(2), "beta=3");
    list.SetValues("Gamma", "4");
    EXPECT_EQ(list.Get(4), "Gamma=4");
    list.SetValues("alpha", "");
    EXPECT_EQ(list.ToStringList(), (QStringList{"plain", "beta=3", "=empty name", "Gamma=4"}));

    list.SetCaseSensitive(true);
    // Once case sensitivity is on, it applies to whole items and to names alike.
    EXPECT_EQ(list.IndexOf("BETA=3"), -1);
    EXPECT_EQ(list.IndexOf("beta=3"), 1);
    EXPECT_EQ(list.IndexOfName("gamma"), -1);
    EXPECT_EQ(list.IndexOfName("Gamma"), 3);

    list.SetNameValueSeparator(u':');
    list.Add("Delta:5");
    // Names are found with the current separator only, so "beta=3" has no name under ":".
    EXPECT_EQ(list.IndexOfName("beta"), -1);
    EXPECT_EQ(list.IndexOfName("Delta"), 4);
    EXPECT_EQ(list.Values("Delta"), "5");
}

TYPED_TEST(StringListBase, OwnedObjectsAreFreedOnce) {
    int destroyed = 0;
    {
        // The argument true makes the list own its objects.
        TypeParam list(true);
        list.AddObject("a", new TTracked(&destroyed));
        list.AddObject("b", new TTracked(&destroyed));
        list.AddObject("c", new TTracked(&destroyed));
        list.AddObject("d", new TTracked(&destroyed));
        list.Delete(0);
        EXPECT_EQ(destroyed, 1);
        // Putting back the same pointer must not free it, while a different pointer frees the one
        // it replaces.
        list.PutObject(0, list.GetObject(0)); // the same object stays
        EXPECT_EQ(destroyed, 1);
        list.PutObject(0, new TTracked(&destroyed)); // the replaced one goes
        EXPECT_EQ(destroyed, 2);
        list.Move(0, 2); // moving keeps the object
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(list.ToStringList(), (QStringList{"c", "d", "b"}));
        list.Clear();
        // Clear frees the three objects still held: 2 plus 3.
        EXPECT_EQ(destroyed, 5);
        list.AddObject("e", new TTracked(&destroyed));
    }
    EXPECT_EQ(destroyed, 6); // destroying the list frees the rest

    destroyed = 0;
    TTracked shared(&destroyed);
    {
        TypeParam notOwning;
        notOwning.AddObject("x", &shared);
        notOwning.Delete(0);
        notOwning.AddObject("y", &shared);
        notOwning.Clear();
    }
    // A list that does not own its objects frees none of them, whether on Delete, Clear or
    // destruction.
    EXPECT_EQ(destroyed, 0);
}

TYPED_TEST(StringListBase, SortedListsAndDuplicates) {
    TypeParam list;
    list.SetSorted(true);
    for (const char* text : {"pear", "Apple", "fig", "apple", "Banana"})
        list.Add(text);
    // Sorted insertion compares without case. With the default duplicate setting, "apple" is
    // silently dropped because "Apple" is already there.
    EXPECT_EQ(list.ToStringList(), (QStringList{"Apple", "Banana", "fig", "pear"}));
    int index = -1;
    EXPECT_TRUE(list.Find("FIG", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("cherry", index));
    // On a miss Find gives the insertion point: "cherry" would go between "Banana" and "fig", at
    // 2.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf("PEAR"), 3);

    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_EQ(ListErrorOf([&] { list.Add("apple"); }), "String list does not allow duplicates");
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add("APPLE");
    EXPECT_EQ(list.Count(), 5);
    // Placing an item at a chosen index would break the order, so sorted lists refuse these
    // operations.
    EXPECT_EQ(ListErrorOf([&] { list.Insert(0, "x"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(ListErrorOf([&] { list.Put(0, "x"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(ListErrorOf([&] { list.Exchange(0, 1); }), "Operation not allowed on sorted list");

    TypeParam unsorted;
    unsorted.AddStrings(QStringList{"c", "a", "b"});
    // The comparator gets the list and two indexes and returns a negative, zero or positive
    // result; swapping a and b sorts descending, and IndexOf finds items at their new places.
    unsorted.CustomSort([](const TStringList& l, int a, int b) {
        return QString::compare(l.Get(b), l.Get(a)); // descending
    });
    EXPECT_EQ(unsorted.ToStringList(), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(unsorted.IndexOf("a"), 2);
    unsorted.Sort();
    EXPECT_EQ(unsorted.ToStringList(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(unsorted.IndexOf("a"), 0);
    EXPECT_EQ(unsorted.IndexOf("c"), 2);
}

TYPED_TEST(StringListBase, BoundsAndCapacity) {
    TypeParam list;
    list.Add("one");
    EXPECT_EQ(ListErrorOf([&] { list.Get(1); }), "List index out of bounds (1)");
    // Insert accepts an index up to Count, so 1 is valid below but 2 is not.
    EXPECT_EQ(ListErrorOf([&] { list.Insert(2, "x"); }), "List index out of bounds (2)");
    EXPECT_EQ(ListErrorOf([&] { list.Delete(-1); }), "List index out of bounds (-1)");
    // A capacity below the item count is refused.
    EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(0); }), "List capacity too high (0)");
    list.Insert(1, "two");
    list.SetCapacity(2);
    EnsureListCapacity(list);
    // With the list full at capacity 2, EnsureListCapacity grows it to 5; with room left, a second
    // call changes nothing.
    EXPECT_EQ(list.Capacity(), 5);
    EnsureListCapacity(list);
    EXPECT_EQ(list.Capacity(), 5);
}

TYPED_TEST(StringListBase, TextForms) {
    TypeParam list;
    list.SetText("one\r\ntwo\rthree\n\nfive\n");
    // CRLF, a lone CR and a lone LF each end a line. The final line break adds no empty item, but
    // an empty line in between does.
    EXPECT_EQ(list.ToStringList(), (QStringList{"one", "two", "three", "", "five"}));
    // Text writes each item followed by LF, the last item included.
    EXPECT_EQ(list.Text(), "one\ntwo\nthree\n\nfive\n");

    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
    list.AddStrings(QStringList{"plain", "with space", "with,comma", "say \"hi\"", ""});
    const QString delimited = list.DelimitedText();
    // Items holding a space, the delimiter or a quote are quoted, with inner quotes doubled. The
    // empty item leaves nothing after the final comma, and reading the text back gives the same
    // items.
    EXPECT_EQ(delimited, "plain,\"with space\",\"with,comma\",\"say \"\"hi\"\"\",");
    TypeParam back;
    back.SetDelimitedText(delimited);
    EXPECT_EQ(back.ToStringList(), list.ToStringList());

    back.SetDelimitedText("a b, c");
    // Without strict delimiting a space also separates items, and the space after the comma is
    // skipped.
    EXPECT_EQ(back.ToStringList(), (QStringList{"a", "b", "c"}));
    back.SetStrictDelimiter(true);
    back.SetDelimiter(u';');
    back.SetDelimitedText("a b; c");
    // Strict delimiting splits at the delimiter only and keeps spaces.
    EXPECT_EQ(back.ToStringList(), (QStringList{"a b", " c"}));
}

TYPED_TEST(StringListBase, ChangeNotificationsWaitForUpdates) {
    TypeParam list;
    int changing = 0;
    int changed = 0;
    list.SetOnChanging([&] { ++changing; });
    list.SetOnChange([&] {
        ++changed;
        // Handlers see a consistent list.
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(list.IndexOf(list.Get(i)), i);
    });
    list.Add("a");
    list.Add("b");
    list.Exchange(0, 1);
    // Each change outside an update block fires both events once.
    EXPECT_EQ(changing, 3);
    EXPECT_EQ(changed, 3);
    list.BeginUpdate();
    list.Add("c");
    list.Delete(0);
    list.Sort();
    // Inside an update block no change event fires; EndUpdate fires each event once for the whole
    // block.
    EXPECT_EQ(changed, 3);
    list.EndUpdate();
    EXPECT_EQ(changing, 4);
    EXPECT_EQ(changed, 4);
}

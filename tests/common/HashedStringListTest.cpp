/*
 * Tests TUTF8RTHashedStringList, which keeps two arrays the same length as its items: value hashes
 * and name hashes of the part before the separator. After edits, ExpectIndexesMatchItems rehashes
 * every item with MakeHash and compares it with those arrays. CollidingPair supplies two texts
 * with equal hashes, so the tests show lookups confirm the text after the hash matches. The second
 * half tests TUTF8NamedInterfaceList, which pairs each string with a shared interface pointer;
 * use_count values show how many references the list holds.
 */
#include "common/HashedStringList.h"

#include <QHash>
#include <gtest/gtest.h>

namespace {

// Both indexes hold, at every position, what a fresh hashing of the items gives.
void ExpectIndexesMatchItems(const TUTF8RTHashedStringList& AList) {
    ASSERT_EQ(AList.ValueHashes().Count(), AList.Count());
    ASSERT_EQ(AList.NameHashes().Count(), AList.Count());
    for (int i = 0; i < AList.Count(); ++i) {
        // A case-insensitive list hashes the upper-cased item, so the expected hash is taken from
        // that same form.
        const QString item = AList.CaseSensitive() ? AList.Get(i) : AList.Get(i).toUpper();
        // Only an index the list reports as valid is compared.
        if (AList.ValueHashValid()) {
            EXPECT_EQ(AList.ValueHashes()[i], TUTF8RTHashedStringList::MakeHash(item)) << i;
        }
        if (AList.NameHashValid()) {
            // An item with no separator must carry name hash 0.
            const qsizetype separator = item.indexOf(AList.NameValueSeparator());
            const qint64 expected =
                separator < 0 ? 0 : TUTF8RTHashedStringList::MakeHash(item.left(separator));
            EXPECT_EQ(AList.NameHashes()[i], expected) << i;
        }
    }
}

// Two different three-letter texts with equal hashes.
std::pair<QString, QString> CollidingPair() {
    // Tries the 17576 upper-case three-letter texts in order and returns the first two whose
    // hashes match; an empty pair is caught by the test's ASSERT_FALSE.
    QHash<qint64, QString> seen;
    for (char16_t a = u'A'; a <= u'Z'; ++a)
        for (char16_t b = u'A'; b <= u'Z'; ++b)
            for (char16_t c = u'A'; c <= u'Z'; ++c) {
                const QString text = QString(QChar(a)) + QChar(b) + QChar(c);
                const qint64 hash = TUTF8RTHashedStringList::MakeHash(text);
                if (seen.contains(hash))
                    return {seen.value(hash), text};
                seen.insert(hash, text);
            }
    return {};
}

} // namespace

TEST(HashedStringList, HashGivesItsKnownValues) {
    struct Case {
        QString Text;
        qint64 Hash;
    };
    const Case cases[] = {
        {"", 0},
        // "A" (65) at position 1, modulus 2: (65 << 1) xor 1.
        {"A", 131},
        {"Alpha=1", 16430},
        {QString::fromUtf8("ЖУРНАЛ"), 132189},
        // Shifted past bit 31: the low 32 bits count as a negative number.
        {QString(40, QChar(0xFFFF)), 8591245584},
        {QString(22, u'z') + "tail", 11588},
        // 23 characters: the modulus is 1, so nothing is shifted.
        {"/Options/Servers/Item12", 2173},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TUTF8RTHashedStringList::MakeHash(c.Text), c.Hash) << c.Text.toStdString();
}

TEST(HashedStringList, ReplacedItemIsFoundOnlyUnderItsNewText) {
    TUTF8RTHashedStringList list;
    // The list starts case-insensitive, so the upper-case query on the next line finds "Alpha=1".
    list.AddStrings(QStringList{"Zero", "Alpha=1", "Other=x"});
    EXPECT_EQ(list.IndexOf("ALPHA=1"), 1);
    EXPECT_EQ(list.IndexOfName("alpha"), 1);
    // Put must replace both hashes at position 1: afterwards the new text and name are found there
    // and the old ones are found nowhere.
    list.Put(1, "Beta=2");
    EXPECT_EQ(list.IndexOf("beta=2"), 1);
    EXPECT_EQ(list.IndexOfName("BETA"), 1);
    EXPECT_EQ(list.IndexOf("Alpha=1"), -1);
    EXPECT_EQ(list.IndexOfName("Alpha"), -1);
    ExpectIndexesMatchItems(list);
}

TEST(HashedStringList, ItemWithoutNameHasNameHashZero) {
    TUTF8RTHashedStringList list;
    list.AddStrings(QStringList{"plain", "key=value"});
    EXPECT_EQ(list.IndexOfName("key"), 1);
    // "plain" has no separator, so its name hash is 0 and neither its own text nor an empty name
    // finds it through IndexOfName.
    EXPECT_EQ(list.NameHashes()[0], 0);
    EXPECT_EQ(list.IndexOfName("plain"), -1);
    EXPECT_EQ(list.IndexOfName(""), -1);
}

TEST(HashedStringList, IndexesStayTrueThroughEveryChange) {
    TUTF8RTHashedStringList list;
    // An empty list starts with both indexes invalid; the first Add makes the value index valid,
    // while the name index waits for an item that has a separator.
    EXPECT_FALSE(list.ValueHashValid());
    EXPECT_FALSE(list.NameHashValid());
    list.Add("plain");
    EXPECT_TRUE(list.ValueHashValid());
    EXPECT_FALSE(list.NameHashValid()); // no item with a name yet
    list.Add("n=v");
    EXPECT_TRUE(list.NameHashValid());

    // i % 3 inserts at positions 0, 1 and 2 in turn, so every insert shifts existing hashes
    // instead of appending.
    for (int i = 0; i < 50; ++i)
        list.Insert(i % 3, QStringLiteral("Key%1=%2").arg(i).arg(i * 7));
    list.Delete(10);
    list.Delete(0);
    list.Exchange(3, 40);
    list.Put(5, "changed");
    list.Move(7, 2);
    ExpectIndexesMatchItems(list);
    for (int i = 0; i < list.Count(); ++i) {
        // Lower-case queries must still hit, as the list is case-insensitive.
        EXPECT_EQ(list.IndexOf(list.Get(i).toLower()), i);
        if (list.Get(i).contains(u'=')) {
            EXPECT_EQ(list.IndexOfName(list.Names(i).toUpper()), i);
        }
    }

    list.Sort(); // reorders past the upkeep: indexes are dropped and rebuilt on demand
    EXPECT_FALSE(list.ValueHashValid());
    // Sort leaves the rebuild flag clear: the indexes are simply invalid, and the IndexOf calls
    // below rebuild them.
    EXPECT_FALSE(list.HashRebuildNeeded());
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.IndexOf(list.Get(i)), i);
    ExpectIndexesMatchItems(list);

    list.Clear();
    // With no items there is nothing to hash, so both indexes count as valid again, with zero
    // entries.
    EXPECT_TRUE(list.ValueHashValid());
    EXPECT_TRUE(list.NameHashValid());
    EXPECT_EQ(list.ValueHashes().Count(), 0);
}

TEST(HashedStringList, CaseRuleChangeRehashes) {
    TUTF8RTHashedStringList list;
    list.AddStrings(QStringList{"Mixed=Case", "lower=x"});
    EXPECT_EQ(list.IndexOf("MIXED=CASE"), 0);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("MIXED=CASE"), -1);
    EXPECT_EQ(list.IndexOf("Mixed=Case"), 0);
    EXPECT_EQ(list.IndexOfName("Mixed"), 0);
    EXPECT_EQ(list.IndexOfName("mixed"), -1);
    ExpectIndexesMatchItems(list);
    list.SetCaseSensitive(false);
    EXPECT_EQ(list.IndexOfName("LOWER"), 1);
}

TEST(HashedStringList, CollisionsAreResolvedByText) {
    const auto [first, second] = CollidingPair();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(TUTF8RTHashedStringList::MakeHash(first), TUTF8RTHashedStringList::MakeHash(second));

    TUTF8RTHashedStringList list;
    list.Add(first);
    int index = -1;
    // An equal hash alone is not a match: Find returns false and leaves index at -1.
    EXPECT_FALSE(list.Find(second, index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(list.IndexOf(second), -1);
    // Both misses above are counted, Find and IndexOf; the two hits after the Add likewise make
    // SuccessCount 2.
    EXPECT_EQ(list.FailCount(), 2);
    list.Add(second);
    EXPECT_EQ(list.IndexOf(second), 1);
    EXPECT_TRUE(list.Find(second, index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.SuccessCount(), 2);

    list.Clear();
    // The same collision on names: the name index holds an equal hash at 0, but its name text
    // differs, so the lookup fails until the second item is added.
    list.Add(first + "=a");
    EXPECT_EQ(list.IndexOfName(second), -1);
    list.Add(second + "=b");
    EXPECT_EQ(list.IndexOfName(second), 1);
}

TEST(HashedStringList, RebuildFlagDropsIndexesAtNextChange) {
    TUTF8RTHashedStringList list;
    list.AddStrings(QStringList{"a=1", "b=2"});
    EXPECT_TRUE(list.ValueHashValid());
    // Setting the flag leaves the indexes valid until a change notification, such as PutObject
    // with a null object, drops both and clears the flag; IndexOfName then rebuilds on demand.
    list.SetHashRebuildNeeded(true);
    EXPECT_TRUE(list.ValueHashValid());
    list.PutObject(0, nullptr); // a change notification
    EXPECT_FALSE(list.ValueHashValid());
    EXPECT_FALSE(list.NameHashValid());
    EXPECT_FALSE(list.HashRebuildNeeded());
    EXPECT_EQ(list.IndexOfName("B"), 1);
}

TEST(HashedStringList, CapacityReachesTheIndexes) {
    TUTF8RTHashedStringList list;
    list.Add("x");
    list.SetCapacity(10);
    // SetCapacity sizes both hash arrays with the items, keeping them in step.
    EXPECT_EQ(list.ValueHashes().Capacity(), 10);
    EXPECT_EQ(list.NameHashes().Capacity(), 10);
    list.SetCapacity(1);
    list.EnsureCapacity();
    // With one item, EnsureCapacity gives a capacity of 3, and the value hash array follows it.
    EXPECT_EQ(list.Capacity(), 3);
    EXPECT_EQ(list.ValueHashes().Capacity(), 3);
}

namespace {

// An interface whose name lets NameAt tell which object sits at an entry.
class INamed : public virtual IInterface {
public:
    virtual QString Name() const = 0;
};

class TNamed : public INamed {
public:
    explicit TNamed(QString AName) : FName(std::move(AName)) {}
    QString Name() const override { return FName; }

private:
    QString FName;
};

IInterfacePtr Named(const QString& AName) {
    return std::make_shared<TNamed>(AName);
}

QString NameAt(const TUTF8NamedInterfaceList& AList, int AIndex) {
    const auto named = std::dynamic_pointer_cast<INamed>(AList.GetInterface(AIndex));
    return named ? named->Name() : QStringLiteral("<none>");
}

} // namespace

TEST(NamedInterfaceList, HoldsOneReferencePerEntry) {
    std::weak_ptr<IInterface> watched;
    {
        TUTF8NamedInterfaceList list;
        IInterfacePtr first = Named("first");
        watched = first;
        EXPECT_EQ(list.Add("One", first), 0);
        // Two references: the local one and the list's own.
        EXPECT_EQ(first.use_count(), 2);
        first.reset();
        EXPECT_FALSE(watched.expired()); // the list keeps it alive
        list.Add("Two", Named("second"));
        list.Insert(0, "Zero", Named("zero"));
        EXPECT_EQ(NameAt(list, 1), "first");
        EXPECT_EQ(list.IndexOf("ONE"), 1);
        EXPECT_EQ(list.IndexOfInterface(watched.lock()), 1);
        // IndexOfInterface compares pointers, not names, so a new object named "first" is not
        // found.
        EXPECT_EQ(list.IndexOfInterface(Named("first")), -1); // another reference
    }
    EXPECT_TRUE(watched.expired()); // destroying the list dropped its reference
}

TEST(NamedInterfaceList, ExtractKeepsTheName) {
    TUTF8NamedInterfaceList list;
    list.Add("One", Named("first"));
    list.Add("Two", Named("second"));
    IInterfacePtr taken = list.Extract(0);
    // Extract hands the reference over but keeps the entry: the name stays at 0 with a null
    // interface, and Count is unchanged.
    EXPECT_EQ(taken.use_count(), 1); // the caller holds the only reference now
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0), "One");
    EXPECT_EQ(list.GetInterface(0), nullptr);
    EXPECT_EQ(list.IndexOfInterface(nullptr), 0);
}

TEST(NamedInterfaceList, ReplaceDeleteRemoveAndClear) {
    TUTF8NamedInterfaceList list;
    IInterfacePtr a = Named("a");
    IInterfacePtr b = Named("b");
    list.Add("A", a);
    list.Add("B", b);
    list.Add("C", a);
    list.SetInterface(0, b);
    // After SetInterface, a is held by the local and entry "C", and b by the local and entries "A"
    // and "B", giving 2 and 3.
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(b.use_count(), 3);
    // The whole entry goes, name "A" included.
    list.Remove(b); // the first entry holding it
    EXPECT_EQ(list.AsStrings().ToStringList(), (QStringList{"B", "C"}));
    EXPECT_EQ(b.use_count(), 2);
    list.Delete(1);
    // Deleting "C" drops the list's last reference to a.
    EXPECT_EQ(a.use_count(), 1);
    list.Remove(a); // absent: nothing happens
    EXPECT_EQ(list.Count(), 1);

    TUTF8NamedInterfaceList other;
    other.Add("X", a);
    // AddStrings copies names together with interfaces, adding a reference for each. Adding the
    // list to itself copies only the two entries it had, giving four, and a is then held by the
    // local and both "X" entries, which makes 3.
    other.AddStrings(list);
    other.AddStrings(other);
    EXPECT_EQ(other.AsStrings().ToStringList(), (QStringList{"X", "B", "X", "B"}));
    EXPECT_EQ(a.use_count(), 3);
    other.Exchange(0, 1);
    EXPECT_EQ(NameAt(other, 0), "b");
    // SetItem renames the entry but keeps its interface, b from the exchange.
    other.SetItem(0, "Renamed=1");
    EXPECT_EQ(other.IndexOfName("renamed"), 0);
    // Sort carries each interface with its name: "Renamed=1" keeps b and the "X" entries keep a.
    other.Sort();
    EXPECT_EQ(other.AsStrings().ToStringList(), (QStringList{"B", "Renamed=1", "X", "X"}));
    EXPECT_EQ(NameAt(other, 1), "b");
    EXPECT_EQ(NameAt(other, 2), "a");
    other.Clear();
    EXPECT_EQ(other.Count(), 0);
    EXPECT_EQ(a.use_count(), 1);
    // After Clear, b is still held by the local and by the "B" entry in list.
    EXPECT_EQ(b.use_count(), 2);
    EXPECT_THROW(list.GetInterface(5), EListError);
}

TEST(NamedInterfaceList, CapacityAndDelimiter) {
    TUTF8NamedInterfaceList list;
    EXPECT_EQ(list.Capacity(), 0);
    list.EnsureCapacity();
    // From empty EnsureCapacity gives 1; with one item it gives 3.
    EXPECT_EQ(list.Capacity(), 1);
    list.Add("a", nullptr);
    list.EnsureCapacity();
    EXPECT_EQ(list.Capacity(), 3);
    list.SetDelimiter(u';');
    EXPECT_EQ(list.Delimiter(), u';');
    // The delimiter is shared with the AsStrings view.
    EXPECT_EQ(list.AsStrings().Delimiter(), u';');
}

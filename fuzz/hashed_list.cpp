// A sequence of list operations decoded from the input runs on a TUTF8RTHashedStringList and on
// a plain list of texts. After every step the items, both hash indexes and every lookup must
// agree with the plain list; owned objects must be freed exactly once.

#include "fuzz/FuzzSupport.h"

#include "common/HashedStringList.h"
#include "common/LiteTools.h"

#include <algorithm>
#include <vector>

namespace {

// Raised by each TCountedObject constructor and lowered by each destructor. It must equal the
// objects held by the list, and be zero once the list is gone.
int LiveObjects = 0;

class TCountedObject : public TObject {
public:
    TCountedObject() { ++LiveObjects; }
    ~TCountedObject() override { --LiveObjects; }
};

// What the hashed list must behave like: a vector of texts searched from the front.
struct TPlainList {
    // Items and HasObject run in parallel: index i of both describes item i.
    std::vector<QString> Items;
    std::vector<bool> HasObject;
    // Mirrors the list's setting; it changes only in operation 8.
    bool CaseSensitive = false;

    // Without case sensitivity both sides compare through LocaleUpperCase, so "a" and "A" share
    // one key.
    QString Key(const QString& AText) const {
        return CaseSensitive ? AText : LocaleUpperCase(AText);
    }
    // Searches from the front, so among duplicates the lowest index is expected, and -1 when there
    // is no match.
    int IndexOf(const QString& AText) const {
        const QString key = Key(AText);
        for (size_t i = 0; i < Items.size(); ++i)
            if (Key(Items[i]) == key)
                return int(i);
        return -1;
    }
    // A name is the text before the first '='. "a=1" has the name "a", and "=x" has an empty name.
    // An item without '=' never matches.
    int IndexOfName(const QString& AName) const {
        const QString key = Key(AName);
        for (size_t i = 0; i < Items.size(); ++i) {
            const qsizetype separator = Items[i].indexOf(u'=');
            if (separator >= 0 && Key(Items[i].left(separator)) == key)
                return int(i);
        }
        return -1;
    }
};

// The separator, letters in both cases, ß, ǅ, İ and ı with their unusual case mappings, and a lone
// combining accent.
const QStringList Pieces = {
    QStringLiteral("="),      QStringLiteral("a"),    QStringLiteral("A"),    QStringLiteral("ß"),
    QStringLiteral("SS"),     QStringLiteral("ǅ"),    QStringLiteral("İ"),    QStringLiteral("ı"),
    QStringLiteral("\u0301"), QStringLiteral("name"), QStringLiteral("NAME"),
};

// Compares the count, both index sizes, each text and object slot, and each stored hash with
// MakeHash of the plain key.
void CheckAgrees(const TUTF8RTHashedStringList& AList, const TPlainList& APlain) {
    FUZZ_CHECK(AList.Count() == int(APlain.Items.size()),
               QStringLiteral("count %1, expected %2").arg(AList.Count()).arg(APlain.Items.size()));
    FUZZ_CHECK(AList.ValueHashes().Count() == AList.Count() &&
                   AList.NameHashes().Count() == AList.Count(),
               QStringLiteral("index sizes %1/%2 for %3 items")
                   .arg(AList.ValueHashes().Count())
                   .arg(AList.NameHashes().Count())
                   .arg(AList.Count()));
    int objects = 0;
    for (int i = 0; i < AList.Count(); ++i) {
        FUZZ_CHECK(AList.Get(i) == APlain.Items[size_t(i)],
                   QStringLiteral("item %1 is %2, expected %3")
                       .arg(i)
                       .arg(Printable(AList.Get(i)), Printable(APlain.Items[size_t(i)])));
        FUZZ_CHECK((AList.GetObject(i) != nullptr) == APlain.HasObject[size_t(i)],
                   QStringLiteral("object slot %1").arg(i));
        objects += APlain.HasObject[size_t(i)] ? 1 : 0;
        const QString item = AList.Get(i);
        // A hash is required to be current only while the list reports its index valid.
        if (AList.ValueHashValid())
            FUZZ_CHECK(AList.ValueHashes().Get(i) ==
                           TUTF8RTHashedStringList::MakeHash(APlain.Key(item)),
                       QStringLiteral("stale value hash at %1").arg(i));
        if (AList.NameHashValid()) {
            const qsizetype separator = item.indexOf(u'=');
            // An item without '=' must carry a name hash of 0.
            const qint64 expected =
                separator < 0 ? 0
                              : TUTF8RTHashedStringList::MakeHash(APlain.Key(item.left(separator)));
            FUZZ_CHECK(AList.NameHashes().Get(i) == expected,
                       QStringLiteral("stale name hash at %1").arg(i));
        }
    }
    // A leaked object leaves LiveObjects above the count in the list, and one freed too early or
    // twice leaves it below.
    FUZZ_CHECK(LiveObjects == objects,
               QStringLiteral("%1 objects alive, %2 in the list").arg(LiveObjects).arg(objects));
}

void CheckLookups(const TUTF8RTHashedStringList& AList, const TPlainList& APlain,
                  const QString& AText) {
    FUZZ_CHECK(AList.IndexOf(AText) == APlain.IndexOf(AText),
               QStringLiteral("IndexOf(%1) = %2, expected %3")
                   .arg(Printable(AText))
                   .arg(AList.IndexOf(AText))
                   .arg(APlain.IndexOf(AText)));
    FUZZ_CHECK(AList.IndexOfName(AText) == APlain.IndexOfName(AText),
               QStringLiteral("IndexOfName(%1) = %2, expected %3")
                   .arg(Printable(AText))
                   .arg(AList.IndexOfName(AText))
                   .arg(APlain.IndexOfName(AText)));
    // -2 is neither -1 nor an index. The index is compared only when Find reports a match.
    int index = -2;
    const bool found = AList.Find(AText, index);
    FUZZ_CHECK(found == (APlain.IndexOf(AText) >= 0) && (!found || index == APlain.IndexOf(AText)),
               QStringLiteral("Find(%1)").arg(Printable(AText)));
}

// The text of an existing item, sometimes in other letter cases, or a new text.
QString ConsumeProbe(FuzzedDataProvider& AData, const TPlainList& APlain) {
    if (!APlain.Items.empty() && AData.ConsumeBool()) {
        const QString item =
            APlain.Items[AData.ConsumeIntegralInRange<size_t>(0, APlain.Items.size() - 1)];
        switch (AData.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return item.toLower();
        case 1:
            return item.toUpper();
        case 2:
            // Returns the name part, so "a=1" gives "a". For an item without '=', indexOf returns
            // -1, the max gives 0, and the probe is empty.
            return item.left(std::max<qsizetype>(item.indexOf(u'='), 0));
        default:
            return item;
        }
    }
    // Otherwise the probe is new text, which may or may not match an item.
    return ConsumePieces(AData, Pieces, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    {
        // The list owns the objects it is given.
        TUTF8RTHashedStringList list(/*AOwnObjects=*/true);
        TPlainList plain;
        // An insertion may target one past the end: with 3 items it draws from 0 to 3, other
        // operations from 0 to 2. An empty list gives 0 without reading data.
        const auto index = [&](bool AInsertion) {
            const size_t limit = plain.Items.size() + (AInsertion ? 1 : 0);
            return limit == 0 ? 0 : data.ConsumeIntegralInRange<int>(0, int(limit) - 1);
        };
        while (data.remaining_bytes() > 0) {
            const int operation = data.ConsumeIntegralInRange(0, 11);
            // Operations 2 to 5 need an item. The operation draw has already taken a byte, so the
            // loop still ends. A skipped step also skips CheckAgrees.
            if (plain.Items.empty() && operation >= 2 && operation <= 5)
                continue; // these need an item
            switch (operation) {
            case 0: { // Add, with or without an object
                const QString text = ConsumePieces(data, Pieces, 4);
                const bool withObject = data.ConsumeBool();
                list.AddObject(text, withObject ? new TCountedObject : nullptr);
                plain.Items.push_back(text);
                plain.HasObject.push_back(withObject);
                break;
            }
            case 1: { // Insert
                const int at = index(true);
                const QString text = ConsumePieces(data, Pieces, 4);
                // Insert stores no object, so the plain list records none.
                list.Insert(at, text);
                plain.Items.insert(plain.Items.begin() + at, text);
                plain.HasObject.insert(plain.HasObject.begin() + at, false);
                break;
            }
            case 2: { // Delete
                const int at = index(false);
                list.Delete(at);
                plain.Items.erase(plain.Items.begin() + at);
                plain.HasObject.erase(plain.HasObject.begin() + at);
                break;
            }
            case 3: { // Put
                const int at = index(false);
                const QString text = ConsumePieces(data, Pieces, 4);
                // Put replaces only the text, and the object slot stays.
                list.Put(at, text);
                plain.Items[size_t(at)] = text;
                break;
            }
            case 4: { // Exchange
                const int first = index(false);
                const int second = index(false);
                // Both indexes may be equal, which must leave the list unchanged.
                list.Exchange(first, second);
                std::swap(plain.Items[size_t(first)], plain.Items[size_t(second)]);
                const bool firstObject = plain.HasObject[size_t(first)];
                plain.HasObject[size_t(first)] = plain.HasObject[size_t(second)];
                plain.HasObject[size_t(second)] = firstObject;
                break;
            }
            case 5: { // PutObject: the old object goes, the texts stay
                const int at = index(false);
                const bool withObject = data.ConsumeBool();
                // The object count check in CheckAgrees shows whether the replaced object was
                // freed.
                list.PutObject(at, withObject ? new TCountedObject : nullptr);
                plain.HasObject[size_t(at)] = withObject;
                break;
            }
            case 6:
                // With ownership on, clearing must free every object, so CheckAgrees then expects
                // LiveObjects to be 0.
                list.Clear();
                plain.Items.clear();
                plain.HasObject.clear();
                break;
            case 7: { // Sort: any order of the same items, the indexes rebuilt
                // The sort order is not predicted. The plain list copies the list's new order, and
                // the sorted copies before and after must hold the same texts.
                std::vector<QString> before = plain.Items;
                list.Sort();
                for (int i = 0; i < list.Count(); ++i) {
                    plain.Items[size_t(i)] = list.Get(i);
                    plain.HasObject[size_t(i)] = list.GetObject(i) != nullptr;
                }
                std::vector<QString> after = plain.Items;
                std::sort(before.begin(), before.end());
                std::sort(after.begin(), after.end());
                FUZZ_CHECK(before == after, QStringLiteral("Sort changed the items"));
                break;
            }
            case 8:
                // The plain list takes the list's reported setting, so the two cannot drift apart.
                list.SetCaseSensitive(!list.CaseSensitive());
                plain.CaseSensitive = list.CaseSensitive();
                break;
            case 9:
                // The capacity drawn is from 0 to 64 but never below the count, so no item is cut
                // off.
                list.SetCapacity(std::max(list.Count(), data.ConsumeIntegralInRange(0, 64)));
                break;
            case 10:
                list.EnsureCapacity();
                break;
            default:
                // Only operation 11 reaches this branch: it runs the lookups with a probe.
                CheckLookups(list, plain, ConsumeProbe(data, plain));
                break;
            }
            CheckAgrees(list, plain);
        }
        // At the end, every item is looked up. Duplicates must resolve to their first index.
        for (const QString& item : plain.Items)
            CheckLookups(list, plain, item);
    }
    // Every object given to the list must be gone once the list is destroyed.
    FUZZ_CHECK(LiveObjects == 0, QStringLiteral("%1 objects outlived the list").arg(LiveObjects));
    return 0;
}

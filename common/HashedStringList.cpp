/*
 * TUTF8RTHashedStringList keeps two hash lists parallel to its items, one entry per item; each
 * mutator checks that the counts agree, signals Changing, changes the items through the base
 * list's raw operations, then updates or rebuilds each index and signals Changed. A flag per index
 * marks it stale, and the next lookup or edit rebuilds it whole. The named interface list stores
 * each interface in a holder object owned by an inner hashed list, so deleting entries frees
 * holders and with them their references.
 */
#include "common/HashedStringList.h"

// ---------------------------------------------------------------------------------------------
// TUTF8RTHashedStringList

TUTF8RTHashedStringList::TUTF8RTHashedStringList(bool AOwnObjects) : TStringList(AOwnObjects) {}

qint64 TUTF8RTHashedStringList::MakeHash(const QString& ASrc) {
    const qsizetype length = ASrc.size();
    // The shift per character cycles through 0 up to length mod 23; for "AB" the modulus is 3, 'A'
    // (65) shifted by 1 and xored with 1 gives 131, 'B' (66) shifted by 2 and xored with 2 gives
    // 266, so the hash is 397.
    const quint32 modulus = static_cast<quint32>(length % 23) + 1;
    qint64 hash = 0;
    for (qsizetype i = 1; i <= length; ++i) {
        const quint32 position = static_cast<quint32>(i);
        const quint32 mixed = (quint32(ASrc[i - 1].unicode()) << (position % modulus)) ^ position;
        // Each term is read as signed 32-bit before it is added to the 64-bit sum.
        hash += static_cast<qint32>(mixed);
    }
    return hash;
}

QString TUTF8RTHashedStringList::KeyOf(const QString& AText) const {
    return CaseSensitive() ? AText : LocaleUpperCase(AText);
}

qint64 TUTF8RTHashedStringList::ValueHashOf(const QString& AItem) const {
    return MakeHash(KeyOf(AItem));
}

qint64 TUTF8RTHashedStringList::NameHashOf(const QString& AItem) const {
    QString name;
    // An item without a name gets 0, the same hash as an empty name.
    return SplitName(AItem, &name) ? MakeHash(KeyOf(name)) : 0;
}

void TUTF8RTHashedStringList::RebuildValueHash() const {
    FValueHash.Clear();
    // The index is sized to the item list's capacity before the items are hashed one by one.
    FValueHash.SetCapacity(Capacity());
    for (int i = 0; i < Count(); ++i)
        FValueHash.Add(ValueHashOf(Get(i)));
    FValueHashValid = true;
}

void TUTF8RTHashedStringList::RebuildNameHash() const {
    FNameHash.Clear();
    FNameHash.SetCapacity(Capacity());
    for (int i = 0; i < Count(); ++i)
        FNameHash.Add(NameHashOf(Get(i)));
    FNameHashValid = true;
}

void TUTF8RTHashedStringList::InvalidateHashes() {
    FValueHashValid = false;
    FNameHashValid = false;
}

void TUTF8RTHashedStringList::CheckInvariant() const {
    VIGILON_ASSERT(FNameHash.Count() == Count() && FValueHash.Count() == Count(),
                   FormatText("Names: %d, Values: %d, Items: %d", FNameHash.Count(),
                              FValueHash.Count(), Count()));
}

void TUTF8RTHashedStringList::RefreshHashesAt(int AIndex) {
    const QString item = Get(AIndex);
    // A stale index cannot be patched at one position, so it is rebuilt whole, which also takes in
    // the new text.
    if (FNameHashValid)
        FNameHash.Put(AIndex, NameHashOf(item));
    else
        RebuildNameHash();
    if (FValueHashValid)
        FValueHash.Put(AIndex, ValueHashOf(item));
    else
        RebuildValueHash();
}

void TUTF8RTHashedStringList::SetCapacity(int ANewCapacity) {
    TStringList::SetCapacity(ANewCapacity);
    // TInt64List raises when the capacity goes below its count, so the larger of the two is used.
    FValueHash.SetCapacity(std::max(ANewCapacity, FValueHash.Count()));
    FNameHash.SetCapacity(std::max(ANewCapacity, FNameHash.Count()));
}

void TUTF8RTHashedStringList::EnsureCapacity() {
    EnsureListCapacity(*this);
}

// The change notification goes out only once the indexes match the items again, so that a
// change handler may look items up.

void TUTF8RTHashedStringList::InsertItem(int AIndex, const QString& AText, TObject* AObject) {
    CheckInvariant();
    Changing();
    RawInsert(AIndex, AText, AObject);
    QString name;
    if (!SplitName(AText, &name))
        FNameHash.Insert(AIndex, 0); // kept even when invalid, so that the counts stay equal
    else if (FNameHashValid)
        FNameHash.Insert(AIndex, MakeHash(KeyOf(name)));
    else
        RebuildNameHash();
    if (FValueHashValid)
        FValueHash.Insert(AIndex, ValueHashOf(AText));
    else
        RebuildValueHash();
    CheckInvariant();
    Changed();
}

void TUTF8RTHashedStringList::Put(int AIndex, const QString& AText) {
    if (Sorted())
        throw EListError("Operation not allowed on sorted list");
    CheckIndex(AIndex, Count());
    Changing();
    RawPut(AIndex, AText);
    RefreshHashesAt(AIndex);
    CheckInvariant();
    Changed();
}

void TUTF8RTHashedStringList::PutObject(int AIndex, TObject* AObject) {
    // The text, and so both indexes, stay as they are.
    TStringList::PutObject(AIndex, AObject);
    CheckInvariant();
}

void TUTF8RTHashedStringList::Delete(int AIndex) {
    CheckInvariant();
    CheckIndex(AIndex, Count());
    Changing();
    // The owned object, if any, is released before its slot is removed.
    ReleaseObject(AIndex);
    RawDelete(AIndex);
    if (FNameHashValid)
        FNameHash.Delete(AIndex);
    else
        RebuildNameHash();
    if (FValueHashValid)
        FValueHash.Delete(AIndex);
    else
        RebuildValueHash();
    CheckInvariant();
    Changed();
}

void TUTF8RTHashedStringList::Clear() {
    CheckInvariant();
    Changing();
    RawClear();
    // Rebuilding the now empty items leaves both indexes empty and valid, so the closing invariant
    // check holds.
    InvalidateHashes();
    RebuildNameHash();
    RebuildValueHash();
    CheckInvariant();
    Changed();
}

void TUTF8RTHashedStringList::Exchange(int AIndex1, int AIndex2) {
    if (Sorted())
        throw EListError("Operation not allowed on sorted list");
    CheckIndex(AIndex1, Count());
    CheckIndex(AIndex2, Count());
    CheckInvariant();
    Changing();
    RawExchange(AIndex1, AIndex2);
    // Each of the two positions is refreshed; when an index is stale, the first call rebuilds it
    // whole and the second only writes the same value again.
    RefreshHashesAt(AIndex1);
    RefreshHashesAt(AIndex2);
    CheckInvariant();
    Changed();
}

void TUTF8RTHashedStringList::CustomSort(const TStringListSortCompare& ACompare) {
    // Sorting moves items past the index upkeep: the change notification it sends drops them.
    FHashRebuildNeeded = true;
    TStringList::CustomSort(ACompare);
    // Nothing moved when no notification came.
    FHashRebuildNeeded = false;
}

void TUTF8RTHashedStringList::SetCaseSensitive(bool AValue) {
    if (AValue != CaseSensitive())
        InvalidateHashes(); // the keys change with the case rule
    TStringList::SetCaseSensitive(AValue);
}

void TUTF8RTHashedStringList::SetNameValueSeparator(QChar AValue) {
    if (AValue != NameValueSeparator())
        FNameHashValid = false; // names change with the separator
    TStringList::SetNameValueSeparator(AValue);
}

void TUTF8RTHashedStringList::Changed() {
    // Cleared once used, so that a single notification drops the indexes.
    if (FHashRebuildNeeded) {
        InvalidateHashes();
        FHashRebuildNeeded = false;
    }
    TStringList::Changed();
}

int TUTF8RTHashedStringList::IndexOf(const QString& AText) const {
    if (!FValueHashValid)
        RebuildValueHash();
    const QString key = KeyOf(AText);
    const qint64 hash = MakeHash(key);
    // Hashes can collide, so each position with an equal hash is checked against the text, and the
    // scan resumes just past it.
    for (int i = FValueHash.IndexOf(hash); i >= 0; i = FValueHash.IndexOf(hash, i + 1)) {
        // A case-sensitive list compares the raw text, and its hits and misses are not counted.
        if (CaseSensitive()) {
            if (Get(i) == AText)
                return i;
        } else if (KeyOf(Get(i)) == key) {
            ++FSuccessCount;
            return i;
        } else {
            ++FFailCount;
        }
    }
    return -1;
}

int TUTF8RTHashedStringList::IndexOfName(const QString& AName) const {
    if (!FNameHashValid)
        RebuildNameHash();
    const QString key = KeyOf(AName);
    const qint64 hash = MakeHash(key);
    QString name;
    // Each candidate's name is split again and compared under the case rule; an empty name meets
    // the 0 of nameless items, which SplitName then rejects.
    for (int i = FNameHash.IndexOf(hash); i >= 0; i = FNameHash.IndexOf(hash, i + 1))
        if (SplitName(Get(i), &name) && KeyOf(name) == key)
            return i;
    return -1;
}

bool TUTF8RTHashedStringList::Find(const QString& AText, int& AIndex) const {
    AIndex = IndexOf(AText);
    if (AIndex >= 0)
        return true;
    // FindSorted sets AIndex to where AText would be inserted; otherwise AIndex stays -1 from
    // IndexOf.
    if (Sorted())
        FindSorted(AText, AIndex);
    return false;
}

// ---------------------------------------------------------------------------------------------
// TUTF8NamedInterfaceList

namespace {

// The object slot of a named entry: one counted reference to its interface.
class TInterfaceHolder : public TObject {
public:
    explicit TInterfaceHolder(IInterfacePtr AInterface) : Interface(std::move(AInterface)) {}
    IInterfacePtr Interface;
};

} // namespace

// The inner list owns the holders, so that deleting an entry in any way drops its reference.
TUTF8NamedInterfaceList::TUTF8NamedInterfaceList()
    : FItems(std::make_unique<TUTF8RTHashedStringList>(true)) {}

TUTF8NamedInterfaceList::~TUTF8NamedInterfaceList() {
    // Drops every stored reference before the inner list is destroyed.
    TUTF8NamedInterfaceList::Clear();
}

int TUTF8NamedInterfaceList::Add(const QString& S, IInterfacePtr AObject) {
    const int index = FItems->Add(S);
    SetInterface(index, std::move(AObject));
    return index;
}

void TUTF8NamedInterfaceList::AddStrings(const TUTF8NamedInterfaceList& AStrings) {
    const int count = AStrings.Count(); // AStrings may be this list
    for (int i = 0; i < count; ++i)
        Add(AStrings.GetItem(i), AStrings.GetInterface(i));
}

void TUTF8NamedInterfaceList::Clear() {
    // Deleting from the end keeps the remaining indexes valid; each Delete empties its holder
    // first.
    for (int i = Count() - 1; i >= 0; --i)
        Delete(i);
    FItems->Clear();
}

void TUTF8NamedInterfaceList::Delete(int AIndex) {
    SetInterface(AIndex, nullptr);
    FItems->Delete(AIndex);
}

void TUTF8NamedInterfaceList::Exchange(int AIndex1, int AIndex2) {
    FItems->Exchange(AIndex1, AIndex2);
}

int TUTF8NamedInterfaceList::IndexOf(const QString& S) const {
    return FItems->IndexOf(S);
}

int TUTF8NamedInterfaceList::IndexOfName(const QString& AName) const {
    return FItems->IndexOfName(AName);
}

int TUTF8NamedInterfaceList::IndexOfInterface(const IInterfacePtr& AInterface) const {
    for (int i = 0; i < Count(); ++i)
        if (GetInterface(i).get() == AInterface.get())
            return i;
    return -1;
}

void TUTF8NamedInterfaceList::Insert(int AIndex, const QString& S, IInterfacePtr AInterface) {
    FItems->Insert(AIndex, S);
    SetInterface(AIndex, std::move(AInterface));
}

IInterfacePtr TUTF8NamedInterfaceList::Extract(int AIndex) {
    // The copy keeps the interface alive after its holder is freed.
    IInterfacePtr result = GetInterface(AIndex);
    SetInterface(AIndex, nullptr);
    return result;
}

void TUTF8NamedInterfaceList::Remove(const IInterfacePtr& AInterface) {
    const int index = IndexOfInterface(AInterface);
    if (index >= 0)
        Delete(index);
}

QString TUTF8NamedInterfaceList::GetItem(int AIndex) const {
    return FItems->Get(AIndex);
}

void TUTF8NamedInterfaceList::SetItem(int AIndex, const QString& AValue) {
    FItems->Put(AIndex, AValue);
}

IInterfacePtr TUTF8NamedInterfaceList::GetInterface(int AIndex) const {
    const auto* holder = static_cast<const TInterfaceHolder*>(FItems->GetObject(AIndex));
    // A copy of the stored shared pointer, so the caller gets its own counted reference.
    return holder ? holder->Interface : nullptr;
}

void TUTF8NamedInterfaceList::SetInterface(int AIndex, IInterfacePtr AValue) {
    // Should storing fail, the new holder and with it the new reference go again.
    std::unique_ptr<TInterfaceHolder> holder;
    // A null value stores no holder, which leaves the entry empty.
    if (AValue)
        holder = std::make_unique<TInterfaceHolder>(std::move(AValue));
    FItems->PutObject(AIndex, holder.get()); // frees the previous holder
    // The inner list now owns the holder.
    holder.release();
}

void TUTF8NamedInterfaceList::Sort() {
    FItems->Sort();
}

void TUTF8NamedInterfaceList::EnsureCapacity() {
    FItems->EnsureCapacity();
}

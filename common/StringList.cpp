/*
 * Keeps the items as a vector of text/object pairs, with its own capacity counter that grows in
 * steps and is capped at MaxListSize. Each public change runs Changing, one of the raw steps, then
 * Changed, so handlers get one notification pair per change unless an update is open. Move,
 * AddStrings, SetText and SetDelimitedText build on the public operations inside an update scope.
 * A sorted list keeps its items in CompareStrings order and finds places by binary search, so it
 * refuses Put, Insert, Exchange and Move. Attached objects are freed through ReleaseObject, and
 * only when OwnObjects is set.
 */
#include "common/StringList.h"

#include "common/LiteTools.h"

#include <algorithm>
#include <numeric>

namespace {

const char* const SSortedListError = "Operation not allowed on sorted list";
const char* const SDuplicateString = "String list does not allow duplicates";

} // namespace

TStringList::TStringList(bool AOwnObjects) : FOwnObjects(AOwnObjects) {}

// The handlers are released before the owned objects are freed; RawClear itself sends no
// notification.
TStringList::~TStringList() {
    FOnChanging = nullptr;
    FOnChange = nullptr;
    RawClear();
}

// ---------------------------------------------------------------------------------------------
// Raw steps

void TStringList::CheckIndex(int AIndex, int ALimit) const {
    // ALimit is exclusive. Inserting passes Count() + 1, because inserting at index Count()
    // appends.
    if (AIndex < 0 || AIndex >= ALimit)
        RaiseListError(SListIndexError, AIndex);
}

void TStringList::Grow() {
    // Growth steps, traced: capacity 0 grows to 4, 8 to 12, 12 to 28, 64 to 80, and 100 to 125 (a
    // quarter more once past 64).
    const int delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    SetCapacity(std::min(FCapacity + delta, MaxListSize));
}

void TStringList::RawInsert(int AIndex, const QString& AText, TObject* AObject) {
    CheckIndex(AIndex, Count() + 1);
    // FCapacity is the list's own counter and is not read from the vector. Once it reaches
    // MaxListSize the insert fails with SListCountError instead of growing.
    if (Count() == FCapacity) {
        if (Count() == MaxListSize)
            RaiseListError(SListCountError, Count() + 1);
        Grow();
    }
    FItems.insert(FItems.begin() + AIndex, TStringItem{AText, AObject});
}

void TStringList::RawDelete(int AIndex) {
    CheckIndex(AIndex, Count());
    FItems.erase(FItems.begin() + AIndex);
}

void TStringList::RawPut(int AIndex, const QString& AText) {
    CheckIndex(AIndex, Count());
    FItems[AIndex].Text = AText;
}

void TStringList::RawPutObject(int AIndex, TObject* AObject) {
    CheckIndex(AIndex, Count());
    // Putting the same object back keeps it. Any other object replaces the old one, which is freed
    // first when the list owns its objects.
    if (FItems[AIndex].Object != AObject)
        ReleaseObject(AIndex);
    FItems[AIndex].Object = AObject;
}

void TStringList::RawExchange(int AIndex1, int AIndex2) {
    CheckIndex(AIndex1, Count());
    CheckIndex(AIndex2, Count());
    std::swap(FItems[AIndex1], FItems[AIndex2]);
}

void TStringList::ReleaseObject(int AIndex) {
    // The slot is emptied before the delete, so the item never points at a freed object.
    TObject* object = std::exchange(FItems[AIndex].Object, nullptr);
    if (FOwnObjects)
        delete object;
}

void TStringList::RawClear() {
    // Objects are released from the last item to the first.
    for (int i = Count() - 1; i >= 0; --i)
        ReleaseObject(i);
    FItems.clear();
    // The vector's memory and FCapacity both return to zero, the state Clear tests to skip
    // notifications on a list that is already empty.
    FItems.shrink_to_fit();
    FCapacity = 0;
}

bool TStringList::SplitName(const QString& AText, QString* AName) const {
    // Only the first separator counts: for "a=b=c" the name is "a" and ValueFromIndex gives "b=c".
    // A text such as "=x" has an empty name but still counts as having one.
    const qsizetype separator = AText.indexOf(FNameValueSeparator);
    if (separator < 0)
        return false;
    if (AName)
        *AName = AText.left(separator);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Items

void TStringList::SetCapacity(int ANewCapacity) {
    // The new capacity may not fall below the item count or exceed MaxListSize. The reserve lets
    // later inserts up to this capacity proceed without reallocating.
    if (ANewCapacity < Count() || ANewCapacity > MaxListSize)
        RaiseListError(SListCapacityError, ANewCapacity);
    FItems.reserve(ANewCapacity);
    FCapacity = ANewCapacity;
}

QString TStringList::Get(int AIndex) const {
    CheckIndex(AIndex, Count());
    return FItems[AIndex].Text;
}

void TStringList::Put(int AIndex, const QString& AText) {
    // The sorted check comes before the index check, so a sorted list reports the sorted-list
    // error even for a bad index.
    if (FSorted)
        throw EListError(SSortedListError);
    CheckIndex(AIndex, Count());
    Changing();
    RawPut(AIndex, AText);
    Changed();
}

TObject* TStringList::GetObject(int AIndex) const {
    CheckIndex(AIndex, Count());
    return FItems[AIndex].Object;
}

void TStringList::PutObject(int AIndex, TObject* AObject) {
    CheckIndex(AIndex, Count());
    Changing();
    RawPutObject(AIndex, AObject);
    Changed();
}

int TStringList::AddObject(const QString& AText, TObject* AObject) {
    int index = Count();
    // An unsorted list appends at Count(). A sorted list takes the place FindSorted finds:
    // dupIgnore returns the existing item's index without adding, dupError throws, and dupAccept
    // inserts before the equal items.
    if (FSorted && FindSorted(AText, index)) {
        if (FDuplicates == TDuplicates::dupIgnore)
            return index;
        if (FDuplicates == TDuplicates::dupError)
            throw EListError(SDuplicateString);
    }
    InsertItem(index, AText, AObject);
    return index;
}

void TStringList::InsertObject(int AIndex, const QString& AText, TObject* AObject) {
    if (FSorted)
        throw EListError(SSortedListError);
    // Index Count() is accepted and appends.
    CheckIndex(AIndex, Count() + 1);
    InsertItem(AIndex, AText, AObject);
}

void TStringList::InsertItem(int AIndex, const QString& AText, TObject* AObject) {
    Changing();
    RawInsert(AIndex, AText, AObject);
    Changed();
}

void TStringList::Delete(int AIndex) {
    CheckIndex(AIndex, Count());
    Changing();
    // The object is released while the index still names its item, before the item leaves the
    // vector.
    ReleaseObject(AIndex);
    RawDelete(AIndex);
    Changed();
}

void TStringList::Clear() {
    // A list that is empty and was never grown sends no notifications.
    if (Count() == 0 && FCapacity == 0)
        return;
    Changing();
    RawClear();
    Changed();
}

void TStringList::Exchange(int AIndex1, int AIndex2) {
    if (FSorted)
        throw EListError(SSortedListError);
    CheckIndex(AIndex1, Count());
    CheckIndex(AIndex2, Count());
    Changing();
    RawExchange(AIndex1, AIndex2);
    Changed();
}

void TStringList::Move(int ACurIndex, int ANewIndex) {
    // Both indexes refer to the list before the move, and ANewIndex must be below Count(). Moving
    // 0 to 2 in a, b, c deletes a, leaving b, c, then inserts it at 2, giving b, c, a.
    if (ACurIndex == ANewIndex)
        return;
    if (FSorted)
        throw EListError(SSortedListError);
    CheckIndex(ACurIndex, Count());
    CheckIndex(ANewIndex, Count());
    TUpdateScope update(*this);
    const QString text = FItems[ACurIndex].Text;
    // The object travels with its text, so it is detached rather than released.
    TObject* object = std::exchange(FItems[ACurIndex].Object, nullptr);
    Delete(ACurIndex);
    InsertObject(ANewIndex, text, object);
}

void TStringList::AddStrings(const QStringList& ATexts) {
    TUpdateScope update(*this);
    for (const QString& text : ATexts)
        Add(text);
}

void TStringList::AddStrings(const TStringList& AOther) {
    TUpdateScope update(*this);
    const int count = AOther.Count(); // AOther may be this list
    for (int i = 0; i < count; ++i)
        AddObject(AOther.Get(i), FOwnObjects ? nullptr : AOther.GetObject(i));
}

QStringList TStringList::ToStringList() const {
    QStringList texts;
    texts.reserve(Count());
    for (const TStringItem& item : FItems)
        texts.append(item.Text);
    return texts;
}

// ---------------------------------------------------------------------------------------------
// Lookups

int TStringList::CompareStrings(const QString& A, const QString& B) const {
    // With case ignored, the comparison is LocaleCompareText; with case kept, it is Qt's
    // locale-aware compare.
    return FCaseSensitive ? QString::localeAwareCompare(A, B) : LocaleCompareText(A, B);
}

bool TStringList::FindSorted(const QString& AText, int& AIndex) const {
    // The first position whose text does not sort before AText.
    int low = 0;
    // Trace for items a, b, b, c and AText b: middle 2 gives b, not before b, so high becomes 2;
    // middle 1 gives b, so high becomes 1; middle 0 gives a, so low becomes 1. The result is index
    // 1 and true.
    int high = Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (CompareStrings(FItems[middle].Text, AText) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    AIndex = low;
    // When AText sorts after every item, AIndex becomes Count() and the result is false.
    return low < Count() && CompareStrings(FItems[low].Text, AText) == 0;
}

bool TStringList::Find(const QString& AText, int& AIndex) const {
    if (FSorted)
        return FindSorted(AText, AIndex);
    AIndex = IndexOf(AText);
    return AIndex >= 0;
}

int TStringList::IndexOf(const QString& AText) const {
    // A sorted list finds the first of equal items by binary search. An unsorted list is scanned
    // in order under the same locale and case rule.
    if (FSorted) {
        int index = -1;
        return FindSorted(AText, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FItems[i].Text, AText) == 0)
            return i;
    return -1;
}

// Items without a separator are skipped, and names compare under the list's case rule. The scan is
// linear even in a sorted list, because the list is ordered by whole texts, not by names.
int TStringList::IndexOfName(const QString& AName) const {
    QString name;
    for (int i = 0; i < Count(); ++i)
        if (SplitName(FItems[i].Text, &name) && CompareStrings(name, AName) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfObject(const TObject* AObject) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].Object == AObject)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Names and values

QString TStringList::Names(int AIndex) const {
    QString name;
    // Get checks the index, so a bad index fails here instead of returning an empty name.
    return SplitName(Get(AIndex), &name) ? name : QString();
}

QString TStringList::ValueFromIndex(int AIndex) const {
    const QString text = Get(AIndex);
    const qsizetype separator = text.indexOf(FNameValueSeparator);
    return separator < 0 ? QString() : text.mid(separator + 1);
}

QString TStringList::Values(const QString& AName) const {
    const int index = IndexOfName(AName);
    return index < 0 ? QString() : ValueFromIndex(index);
}

// Example: with "port=8080" present, SetValues("port", "80") puts "port=80" at that item's place.
// SetValues("port", "") deletes the item, and does nothing when the name is absent.
void TStringList::SetValues(const QString& AName, const QString& AValue) {
    const int index = IndexOfName(AName);
    if (AValue.isEmpty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    const QString item = AName + FNameValueSeparator + AValue;
    if (index < 0)
        Add(item);
    else
        Put(index, item);
}

// ---------------------------------------------------------------------------------------------
// Sorting and settings

void TStringList::Sort() {
    // The default order is CompareStrings over the item texts, applied through CustomSort.
    CustomSort([](const TStringList& list, int a, int b) {
        return list.CompareStrings(list.FItems[a].Text, list.FItems[b].Text);
    });
}

void TStringList::CustomSort(const TStringListSortCompare& ACompare) {
    // A sorted list is in order already.
    if (FSorted || Count() < 2)
        return;
    // For a list of fewer than two items nothing changes and no notification is sent.
    Changing();
    // The comparison reads the items at their places, so the order is found first and the
    // items are moved after.
    std::vector<int> order(FItems.size());
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps items that compare equal in their current relative order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return ACompare(*this, a, b) < 0; });
    std::vector<TStringItem> sorted;
    // Reserving FCapacity keeps the vector's room in step with the capacity counter.
    sorted.reserve(FCapacity);
    for (int index : order)
        sorted.push_back(std::move(FItems[index]));
    FItems = std::move(sorted);
    Changed();
}

void TStringList::SetSorted(bool AValue) {
    if (AValue == FSorted)
        return;
    // Sort must run while FSorted is still false, because CustomSort does nothing on a sorted
    // list. Turning sorting off keeps the current order.
    if (AValue)
        Sort();
    FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
    if (AValue == FCaseSensitive)
        return;
    FCaseSensitive = AValue;
    // FSorted is cleared for a moment so Sort reorders the items under the new case rule; the
    // order changes only when the list is sorted.
    if (FSorted) {
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

void TStringList::SetNameValueSeparator(QChar AValue) {
    FNameValueSeparator = AValue;
}

// ---------------------------------------------------------------------------------------------
// Whole-list texts

QString TStringList::Text() const {
    QString text;
    // Every item, the last one included, ends with "\n": a, b gives "a\nb\n", a single empty item
    // gives "\n", and an empty list gives "".
    for (const TStringItem& item : FItems)
        text += item.Text + u'\n';
    return text;
}

void TStringList::SetText(const QString& AText) {
    TUpdateScope update(*this);
    Clear();
    qsizetype start = 0;
    // Trace for "a\r\nb\n": "a" ends at the CR, the following LF is skipped as part of the pair,
    // then "b" is read. Input ending in a line break adds no empty item, and a lone CR also
    // splits.
    while (start < AText.size()) {
        qsizetype end = start;
        while (end < AText.size() && AText[end] != u'\r' && AText[end] != u'\n')
            ++end;
        Add(AText.mid(start, end - start));
        if (end < AText.size() && AText[end] == u'\r' && end + 1 < AText.size() &&
            AText[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
}

QString TStringList::DelimitedText() const {
    // A single empty item becomes two quote characters, which SetDelimitedText reads back as one
    // empty item. An empty list gives "".
    if (Count() == 1 && FItems[0].Text.isEmpty())
        return QString(2, FQuoteChar);
    const auto needsQuotes = [this](const QString& text) {
        return std::any_of(text.begin(), text.end(), [this](QChar c) {
            return c == FQuoteChar || c == FDelimiter || c.unicode() == 0 ||
                   (!FStrictDelimiter && c.unicode() <= 32);
        });
    };
    QStringList parts;
    for (const TStringItem& item : FItems) {
        if (!needsQuotes(item.Text)) {
            parts.append(item.Text);
            continue;
        }
        QString quoted = item.Text;
        // Quote characters inside the item are doubled: say "hi" becomes "say ""hi""" with its
        // outer quotes.
        quoted.replace(FQuoteChar, QString(2, FQuoteChar));
        parts.append(FQuoteChar + quoted + FQuoteChar);
    }
    return parts.join(FDelimiter);
}

void TStringList::SetDelimitedText(const QString& AText) {
    TUpdateScope update(*this);
    Clear();
    const qsizetype size = AText.size();
    // With StrictDelimiter off, every character up to 32 separates items and is skipped around
    // them: "a b,c" gives a, b and c.
    const auto isBlank = [&](qsizetype i) { return !FStrictDelimiter && AText[i].unicode() <= 32; };
    qsizetype i = 0;
    while (i < size && isBlank(i))
        ++i;
    while (i < size) {
        QString item;
        if (AText[i] == FQuoteChar) {
            // A quoted item; a doubled quote stands for one quote.
            for (++i; i < size; ++i) {
                // A quoted item with no closing quote runs to the end of the text.
                if (AText[i] != FQuoteChar) {
                    item += AText[i];
                } else if (i + 1 < size && AText[i + 1] == FQuoteChar) {
                    item += FQuoteChar;
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else {
            // Two delimiters in a row give an empty item between them: "a,,b" gives a, "" and b.
            while (i < size && AText[i] != FDelimiter && !isBlank(i))
                item += AText[i++];
        }
        Add(item);
        while (i < size && isBlank(i))
            ++i;
        if (i < size && AText[i] == FDelimiter) {
            ++i;
            // A delimiter at the very end stands before one more, empty item.
            if (i == size)
                Add(QString());
            while (i < size && isBlank(i))
                ++i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Notifications

void TStringList::BeginUpdate() {
    // Only the outermost BeginUpdate sends Changing; nested calls only add to the count.
    if (FUpdateCount == 0)
        Changing();
    ++FUpdateCount;
}

void TStringList::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0)
        Changed();
}

void TStringList::Changing() {
    // While an update is open, both notifications are held back; EndUpdate sends the single
    // Changed.
    if (FUpdateCount == 0 && FOnChanging)
        FOnChanging();
}

void TStringList::Changed() {
    if (FUpdateCount == 0 && FOnChange)
        FOnChange();
}

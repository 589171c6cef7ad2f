#include "common/XMLPathIndex.h"

#include <QAnyStringView>
#include <QString>
#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// A path is hashed segment by segment (FNV-1a over the case-folded code points of the segment),
// and the segment hashes are chained from the root down, so that an element's hash follows from
// its parent's hash and its own name.
constexpr quint64 SegmentSeed = 0xcbf29ce484222325ULL;
constexpr quint64 SegmentPrime = 0x100000001b3ULL;
constexpr quint64 PathSeed = 0x243f6a8885a308d3ULL;

inline char32_t Folded(char32_t ACodePoint) {
    if (ACodePoint >= U'A' && ACodePoint <= U'Z')
        return ACodePoint + (U'a' - U'A');
    return ACodePoint < 0x80 ? ACodePoint : QChar::toCaseFolded(ACodePoint);
}

inline quint64 AddCodePoint(quint64 AHash, char32_t ACodePoint) {
    return (AHash ^ Folded(ACodePoint)) * SegmentPrime;
}

quint64 SegmentHash(QStringView ASegment) {
    quint64 hash = SegmentSeed;
    for (qsizetype i = 0; i < ASegment.size(); ++i) {
        char32_t codePoint = ASegment[i].unicode();
        if (ASegment[i].isHighSurrogate() && i + 1 < ASegment.size() &&
            ASegment[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(ASegment[i], ASegment[i + 1]);
            ++i;
        }
        hash = AddCodePoint(hash, codePoint);
    }
    return hash;
}

} // namespace

// Names are nearly always ASCII, whose bytes are their code points; only the others are decoded.
quint64 TXMLPathIndex::NameHash(const char* AName) {
    quint64 hash = SegmentSeed;
    for (const char* byte = AName; *byte; ++byte) {
        if (static_cast<unsigned char>(*byte) >= 0x80)
            return SegmentHash(QString::fromUtf8(AName));
        hash = AddCodePoint(hash, static_cast<unsigned char>(*byte));
    }
    return hash;
}

namespace {

inline quint64 ChildHash(quint64 AParentHash, quint64 ASegmentHash) {
    quint64 hash = (AParentHash ^ ASegmentHash) * 0xbf58476d1ce4e5b9ULL;
    return hash ^ (hash >> 31);
}

} // namespace

bool TXMLPathIndex::SameName(QStringView AText, const char* AName) {
    // Names and paths are nearly always ASCII, compared here by folding letters in place: the
    // general comparison (which decodes UTF-8 and folds every character by a call) took a tenth
    // of the monitor's start-up.
    qsizetype i = 0;
    for (; AName[i]; ++i) {
        const auto byte = static_cast<unsigned char>(AName[i]);
        if (byte >= 0x80 || (i < AText.size() && AText[i].unicode() >= 0x80))
            return QAnyStringView::compare(QUtf8StringView(AName), AText, Qt::CaseInsensitive) == 0;
        if (i == AText.size() || Folded(byte) != Folded(AText[i].unicode()))
            return false;
    }
    return i == AText.size();
}

namespace {

// Whether a path segment names AElement: its name, or in the form name=value its name and the
// value of its attribute "Name".
bool SegmentNames(QStringView ASegment, pugi::xml_node AElement) {
    const qsizetype separator =
        std::find(ASegment.begin(), ASegment.end(), u'=') - ASegment.begin();
    if (separator == 0 || separator == ASegment.size())
        return TXMLPathIndex::SameName(ASegment, AElement.name());
    const pugi::xml_attribute attribute = AElement.attribute("Name");
    return TXMLPathIndex::SameName(ASegment.first(separator), AElement.name()) && attribute &&
           TXMLPathIndex::SameName(ASegment.sliced(separator + 1), attribute.value());
}

} // namespace

TXMLPathIndex::TXMLPathIndex() {
    Reindex(0);
}

quint64 TXMLPathIndex::PathHash(QStringView APath) {
    quint64 hash = PathSeed;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= APath.size(); ++i)
        if (i == APath.size() || APath[i] == u'/') {
            hash = ChildHash(hash, SegmentHash(APath.sliced(start, i - start)));
            start = i + 1;
        }
    return hash;
}

void TXMLPathIndex::Rebuild(pugi::xml_node ARoot) {
    FRoot = ARoot;
    FOtherPathHashes.clear();
    FEntries = ARoot ? NamePathEntries(ARoot) : std::vector<TEntry>();
    Reindex(qsizetype(FEntries.size()));
}
// Every element below ARoot with the hash of its element-name path, each before its children, in
// document order; collected first, so that the table is made once at its size. Without
// recursion, so that a deep document cannot exhaust the stack; the stack holds the hashes of the
// elements being descended.
std::vector<TXMLPathIndex::TEntry> TXMLPathIndex::NamePathEntries(pugi::xml_node ARoot) {
    std::vector<TEntry> entries;
    std::vector<quint64> hashes{PathSeed};
    pugi::xml_node node = ARoot.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            const quint64 hash = ChildHash(hashes.back(), NameHash(node.name()));
            entries.push_back({hash, node.internal_object()});
            if (node.first_child()) {
                hashes.push_back(hash);
                node = node.first_child();
                continue;
            }
        }
        while (!node.next_sibling() && node.parent() != ARoot) {
            node = node.parent();
            hashes.pop_back();
        }
        node = node.next_sibling();
    }
    return entries;
}

void TXMLPathIndex::Add(QStringView APath, pugi::xml_node AElement) {
    const quint64 hash = PathHash(APath);
    if (hash != HashOf(AElement))
        FOtherPathHashes.insert(AElement.internal_object(), hash);
    Insert(hash, AElement.internal_object());
}

void TXMLPathIndex::Remove(pugi::xml_node AElement) {
    // The element-name path hashes of the elements being descended.
    std::vector<quint64> hashes{HashOf(AElement)};
    pugi::xml_node node = AElement;
    while (true) {
        if (node.type() == pugi::node_element) {
            if (node != AElement)
                hashes.push_back(ChildHash(hashes.back(), NameHash(node.name())));
            const auto other = FOtherPathHashes.constFind(node.internal_object());
            if (other != FOtherPathHashes.cend()) {
                Erase(*other, node.internal_object());
                FOtherPathHashes.erase(other);
            } else
                Erase(hashes.back(), node.internal_object());
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            hashes.pop_back();
        }
        if (node == AElement)
            return;
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == AElement)
                return;
            hashes.pop_back();
        }
        node = node.next_sibling();
    }
}

template <class TAccept>
pugi::xml_node TXMLPathIndex::FirstMatch(quint64 AHash, TAccept&& AAccept) const {
    quint32 first = FreeSlot;
    const qsizetype mask = qsizetype(FSlots.size()) - 1;
    for (qsizetype i = SlotOf(AHash); FSlots[i].Position != FreeSlot; i = (i + 1) & mask) {
        const TSlot slot = FSlots[i];
        if (slot.Position != RemovedSlot && slot.Position < first &&
            slot.HashBits == quint32(AHash) && FEntries[slot.Position].Hash == AHash &&
            AAccept(pugi::xml_node(FEntries[slot.Position].Node)))
            first = slot.Position;
    }
    return pugi::xml_node(first == FreeSlot ? nullptr : FEntries[first].Node);
}

pugi::xml_node TXMLPathIndex::Find(QStringView APath) const {
    return FirstMatch(PathHash(APath),
                      [&](pugi::xml_node AElement) { return PathLeadsTo(APath, AElement); });
}

pugi::xml_node TXMLPathIndex::FindChild(QStringView APath, pugi::xml_node AParent,
                                        const char* AName) const {
    return FirstMatch(PathHash(APath), [&](pugi::xml_node AElement) {
        return AElement.parent() == AParent && std::strcmp(AElement.name(), AName) == 0;
    });
}
bool TXMLPathIndex::AllPathsAreNamePaths() const {
    return FOtherPathHashes.isEmpty();
}

// Compares the segments from the last one up, with the element and its ancestors in turn.
bool TXMLPathIndex::PathLeadsTo(QStringView APath, pugi::xml_node AElement) const {
    qsizetype end = APath.size();
    for (pugi::xml_node node = AElement; node != FRoot; node = node.parent()) {
        if (!node || end < 0)
            return false;
        qsizetype start = end;
        while (start > 0 && APath[start - 1] != u'/')
            --start;
        if (!SegmentNames(APath.sliced(start, end - start), node))
            return false;
        end = start - 1;
    }
    return end == -1;
}

quint64 TXMLPathIndex::HashOf(pugi::xml_node AElement) const {
    if (!AElement || AElement == FRoot)
        return PathSeed;
    return ChildHash(HashOf(AElement.parent()), NameHash(AElement.name()));
}

qsizetype TXMLPathIndex::SlotOf(quint64 AHash) const {
    // Fibonacci hashing spreads the hash over the table whatever its low bits look like.
    const int bits = std::countr_zero(FSlots.size());
    return qsizetype((AHash * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

void TXMLPathIndex::Insert(quint64 AHash, pugi::xml_node_struct* ANode) {
    // Rebuilding leaves room for half as many entries again, so that adding and removing in turn
    // at the limit does not rebuild the table at every step.
    if ((FCount + FRemoved + 1) * 2 > qsizetype(FSlots.size()))
        Reindex(FCount + FCount / 2 + 1);
    FEntries.push_back({AHash, ANode});
    PlaceInTable(AHash, quint32(FEntries.size() - 1));
    ++FCount;
}

void TXMLPathIndex::PlaceInTable(quint64 AHash, quint32 APosition) {
    const qsizetype mask = qsizetype(FSlots.size()) - 1;
    qsizetype i = SlotOf(AHash);
    while (FSlots[i].Position < RemovedSlot)
        i = (i + 1) & mask;
    FRemoved -= FSlots[i].Position == RemovedSlot ? 1 : 0;
    FSlots[i] = {APosition, quint32(AHash)};
}

void TXMLPathIndex::Erase(quint64 AHash, pugi::xml_node_struct* ANode) {
    const qsizetype mask = qsizetype(FSlots.size()) - 1;
    for (qsizetype i = SlotOf(AHash); FSlots[i].Position != FreeSlot; i = (i + 1) & mask) {
        TSlot& slot = FSlots[i];
        if (slot.Position != RemovedSlot && FEntries[slot.Position].Node == ANode) {
            FEntries[slot.Position].Node = nullptr;
            slot.Position = RemovedSlot;
            --FCount;
            ++FRemoved;
            return;
        }
    }
}

void TXMLPathIndex::Reindex(qsizetype AEntries) {
    std::erase_if(FEntries, [](const TEntry& AEntry) { return !AEntry.Node; });
    FSlots.assign(std::bit_ceil(size_t(std::max<qsizetype>(AEntries, 8)) * 2), TSlot{FreeSlot, 0});
    FRemoved = 0;
    for (size_t position = 0; position < FEntries.size(); ++position)
        PlaceInTable(FEntries[position].Hash, quint32(position));
    FCount = qsizetype(FEntries.size());
}

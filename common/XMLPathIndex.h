// The path index of the settings store: finds the element at a "/"-separated path without
// walking the document.
//
// Invariants:
// - Every entry is an element of the document below the root, kept under the 64-bit hash of a
//   path whose segments, compared without regard to case, lead from the root to that element.
// - Rebuild empties the table and adds every element below the root, each before its children,
//   in document order, under its element-name path. Add adds one element under the path it was
//   created by (which may hold name=value segments). Nothing else adds entries.
// - Remove drops an element and every element below it; call it before the element leaves the
//   document, as entries point at the document's nodes.
// - Entries are kept in a list in the order in which they were added; a hash table maps path
//   hashes to positions in that list. Among the entries that match one path, Find returns the one
//   at the smallest position: the first added. A removed entry stays in the list, marked, until
//   the table is rebuilt, which happens when it is half full counting removed slots; the rebuild
//   drops the marked entries and keeps the order of the others.
// - Entries hold no path text: a hash hit is confirmed by comparing the path with the names of
//   the element and its ancestors in the document.
#pragma once

#include <QHash>
#include <QStringView>
#include <pugixml.hpp>
#include <vector>

class TXMLPathIndex {
public:
    TXMLPathIndex();

    // Empties the index and adds every element below ARoot (none for a null root).
    void Rebuild(pugi::xml_node ARoot);
    // Adds AElement, a descendant of the root, under APath.
    void Add(QStringView APath, pugi::xml_node AElement);
    // Drops the entries of AElement and of every element below it.
    void Remove(pugi::xml_node AElement);
    // The first element added that matches APath, or a null node.
    pugi::xml_node Find(QStringView APath) const;
    qsizetype Count() const { return FCount; }
    // True while every entry is kept under its element-name path (nothing was added under a
    // path with name=value segments since the last rebuild).
    bool AllPathsAreNamePaths() const;
    // The first child element of AParent named exactly AName, or a null node, found without
    // walking the document. APath is AParent's element-name path, "/" and AName. Needs
    // AllPathsAreNamePaths(): then every child named so is kept under APath's hash, and among
    // them the first added is the first in the document, as children are only ever appended.
    pugi::xml_node FindChild(QStringView APath, pugi::xml_node AParent, const char* AName) const;

    // The hash of a path, segments compared without regard to case. Exposed for its test.
    static quint64 PathHash(QStringView APath);
    // The hash of an element name (UTF-8) as one path segment: names that SameName takes for
    // one another have the same hash.
    static quint64 NameHash(const char* AName);
    // Whether AText is the element name AName (UTF-8), compared as path segments are: without
    // regard to case.
    static bool SameName(QStringView AText, const char* AName);

private:
    // An element and the hash of the path it was added under; Node is null once it is removed.
    struct TEntry {
        quint64 Hash;
        pugi::xml_node_struct* Node;
    };
    // A slot of the hash table: the position of an entry in FEntries with the low half of its
    // hash, or one of the marks below. Small, and the entries in the order of the document, so
    // that the reads of one item's keys mostly find their data in the processor's caches.
    struct TSlot {
        quint32 Position;
        quint32 HashBits;
    };
    static constexpr quint32 FreeSlot = 0xFFFFFFFF;
    static constexpr quint32 RemovedSlot = 0xFFFFFFFE;

    static std::vector<TEntry> NamePathEntries(pugi::xml_node ARoot);
    // The element of the first entry added with AHash that AAccepts, or a null node.
    template <class TAccept> pugi::xml_node FirstMatch(quint64 AHash, TAccept&& AAccept) const;
    void Insert(quint64 AHash, pugi::xml_node_struct* ANode);
    void Erase(quint64 AHash, pugi::xml_node_struct* ANode);
    void PlaceInTable(quint64 AHash, quint32 APosition);
    // Drops the removed entries and makes a table for AEntries entries, at most half full.
    void Reindex(qsizetype AEntries);
    qsizetype SlotOf(quint64 AHash) const;
    quint64 HashOf(pugi::xml_node AElement) const;
    bool PathLeadsTo(QStringView APath, pugi::xml_node AElement) const;

    pugi::xml_node FRoot;
    std::vector<TEntry> FEntries;
    // Power-of-two sized, at most half full counting removed slots.
    std::vector<TSlot> FSlots;
    qsizetype FCount = 0;
    qsizetype FRemoved = 0;
    // Hashes of the entries added under a path other than their element-name path (paths with
    // name=value segments), which cannot be worked out from the document when they are removed.
    QHash<pugi::xml_node_struct*, quint64> FOtherPathHashes;
};

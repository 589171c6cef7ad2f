// What the settings store keeps behind its public face: the document, the path index, the lock
// and the modified flag. For the store's own source and its tests.
#pragma once

#include "common/XMLPathIndex.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <vector>

// The reader-writer lock of the store. Many readers or one writer; a reader may read again, and
// the writer may read and write again (BeginWrite brackets other operations). Readers are let in
// whenever no writer holds the lock, even while a writer waits: so a reader that reads again
// never waits for a writer that waits for it. A reader cannot become the writer: taking the
// exclusive lock while holding only the shared one blocks forever.
class TXMLStoreLock {
public:
    void LockShared() const;
    void UnlockShared() const;
    void LockExclusive() const;
    void UnlockExclusive() const;
    bool HeldExclusivelyByThisThread() const;

private:
    mutable std::mutex FMutex;
    mutable std::condition_variable FReleased;
    // All guarded by FMutex.
    mutable int FReaders = 0;
    mutable Qt::HANDLE FWriter = nullptr;
    mutable int FWriteDepth = 0;
};

struct TXMLStoreState {
    // How documents are parsed. Whitespace, comments, processing instructions, the declaration
    // and the document type are kept, and line ends are left alone, so that a document reads
    // back exactly as it was written. As a fragment, whitespace around the root element is kept
    // too.
    static constexpr unsigned ParseFlags =
        (pugi::parse_full | pugi::parse_ws_pcdata | pugi::parse_fragment) & ~pugi::parse_eol;

    // The functions below assume that Lock is held: shared for reading, exclusive for a change.

    // The element for the path, created with its missing ancestors (segments already split).
    pugi::xml_node CreateNode(const QString& APath, const QStringList& ASegments);
    // Replaces the document by the one parsed from AContent; the index follows on its first
    // use. A parse failure keeps what the parser built before the fault.
    void Read(QByteArray AContent);
    // The document in the on-disk format.
    QByteArray Write() const;
    // An empty document with the root "Options".
    void Reset();
    // The path index of the document, built on its first use after a read: a reading of the
    // items that walks the document (GetSectionValues) does not wait for it. Safe under a shared
    // hold: of several readers, one builds it and the others wait.
    TXMLPathIndex& Index();
    // The element at APath: the first element added that matches it, as the index finds it.
    // Before the index is built, a top-level name is looked up among the root's children.
    pugi::xml_node Find(const QString& APath);
    // For a top-level name (a path of one plain segment), the root's child elements it names, in
    // document order, the first being the one the index finds; nothing for other paths, and
    // while the index holds an element under another path than its element-name path.
    std::optional<std::vector<pugi::xml_node>> TopLevelElements(const QString& APath) const;

    TXMLStoreLock Lock;
    // The bytes Document was parsed from in place, if it was; its texts point into them.
    QByteArray Buffer;
    pugi::xml_document Document;
    TXMLPathIndex PathIndex;
    // Set once PathIndex is built for the current document; the mutex orders its building.
    std::atomic<bool> PathIndexBuilt{false};
    std::mutex PathIndexBuilding;
    bool Modified = false;
    // Encoding of the document last read; used for writing when its declaration names one.
    pugi::xml_encoding ReadEncoding = pugi::encoding_utf8;
    QString LastParseError;
};

// Hierarchical settings store kept as one XML document, addressed by "/"-separated paths.
#pragma once

#include "common/Errors.h"
#include "common/LiteTools.h"

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <shared_mutex>
#include <vector>

class QIODevice;
class TUTF8RTHashedStringList;

// A value that cannot be converted to the wanted type (a missing value to a text, a text that is
// not a whole number to an integer).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The store's operations. Paths are relative to the root element and made of element names
// joined with Delimiter(); a value is the text content of the element at its path.
// A missing value reads as an invalid QVariant, which no text (not even the empty one) equals.
// Every operation may be called from any thread; BeginWrite/EndWrite bracket several operations
// that must not interleave with other threads.
class ICommonOptions : public virtual IInterface {
public:
    static constexpr const char* IID = "{57D055AC-FAAB-4FFD-89F3-BDFF9E34A2AB}";

    virtual QVariant GetValue(const QString& AName) const = 0;
    virtual QVariant GetValueDef(const QString& AName, const QVariant& ADefaultValue) const = 0;
    // Raises Exception "Value for path "<path>" not found" for a missing path.
    virtual QString GetAsString(const QString& AName) const = 0;
    virtual QString GetAsStringDef(const QString& AName, const QString& ADefaultText) const = 0;
    virtual void SetValue(const QString& AName, const QVariant& AValue) = 0;
    virtual bool ValueExists(const QString& AName) const = 0;
    virtual void DeleteSection(const QString& AName) = 0;
    virtual bool SectionExists(const QString& AName) const = 0;
    // One "name=text" line per child element of the path; nothing when the path is missing.
    virtual std::optional<QStringList> GetAsStrings(const QString& AName) const = 0;
    virtual std::unique_ptr<TUTF8RTHashedStringList>
    GetAsUTF8Strings(const QString& AName) const = 0;
    // Raises EConvertError for a missing path (the absent value has no text form).
    virtual QString GetAsWideString(const QString& AName) const = 0;
    virtual QString GetAsWideStringDef(const QString& AName, const QString& ADefault) const = 0;
    virtual void SetWideString(const QString& AName, const QString& AValue) = 0;
    virtual bool IsModified() const = 0;
    virtual QChar Delimiter() const = 0;
    virtual QString IncludeTrailingDelimiter(const QString& ASource) const = 0;
    virtual QString BuildPath(const QStringList& AParts) const = 0;
    virtual void DeleteItem(const QString& AName) = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void Load() = 0;
    virtual void Save() = 0;
    virtual void LoadFromStream(QIODevice& AStream) = 0;
    virtual void SaveToStream(QIODevice& AStream) const = 0;
};

class IXMLOptions : public virtual ICommonOptions {
public:
    static constexpr const char* IID = "{D5B04F18-748E-4D1A-A0A3-A23FD20F86EE}";

    // Discards everything and starts an empty document with the root "Options".
    virtual void Clear() = 0;
};

class IFileOptions : public virtual ICommonOptions {
public:
    static constexpr const char* IID = "{6BD0928F-E2CB-437C-AD6C-B3E18438A246}";

    virtual QString FileName() const = 0;
};

using ICommonOptionsPtr = std::shared_ptr<ICommonOptions>;
using IXMLOptionsPtr = std::shared_ptr<IXMLOptions>;
using IFileOptionsPtr = std::shared_ptr<IFileOptions>;

// ---------------------------------------------------------------------------------------------
// The store on an XML document

// Maps paths to the elements below a root, so that reads never walk the document. Keys compare
// without regard to case; several elements may share a key, and a lookup takes the first one
// added that is still present. Lookups are constant time on average: an entry is kept under the
// 64-bit hash of its case-folded path, and the path text is compared only on a hash hit. The
// hash of a path is built segment by segment, so that an element's hash follows from its
// parent's and its own name. The path of most entries is the element names from the root down,
// joined with "/", and is read from the document itself; only entries added under another text
// keep that text.
// Not thread-safe: the store guards it with its lock.
class TXMLPathIndex {
public:
    TXMLPathIndex();

    // Empties the index and indexes every element below ARoot (none for a null root), each
    // before its children, in document order.
    void Rebuild(pugi::xml_node ARoot);
    // Adds AElement (a descendant of the root) under APath.
    void Add(QStringView APath, pugi::xml_node AElement);
    // Drops the entries of AElement and of every element below it. Call before removing it.
    void RemoveSubtree(pugi::xml_node AElement);
    pugi::xml_node Find(QStringView APath) const;
    qsizetype Count() const { return FCount; }

    // True while every entry is keyed by its element-name path (nothing was added under another
    // text since the last rebuild). Then the children of an element can be found in the index.
    bool KeysAreNamePaths() const { return FExplicitKeys.isEmpty(); }
    // The first child element of AParent named exactly AName, in document order, or a null node.
    // APath is AParent's element-name path followed by "/" and AName (AName alone for a child of
    // the root). Needs KeysAreNamePaths().
    pugi::xml_node FindChild(QStringView APath, pugi::xml_node AParent, const char* AName) const;

private:
    using TNode = pugi::xml_node_struct*;
    // One entry of the open-addressing table (linear probing). Among the entries of one hash,
    // the probing order is the order in which they were added: an insert takes the first free
    // slot of its probe sequence, a removed entry leaves a mark that no insert reuses, and a
    // resize moves the entries in probing order. So the first match found is the first added.
    struct TSlot {
        quint64 Hash = FreeMark;
        TNode Node = nullptr;
    };
    // Hash of a slot without a node: never used, or left by a removed entry.
    static constexpr quint64 FreeMark = 0;
    static constexpr quint64 RemovedMark = 1;
    // Key texts of entries whose key is not their element-name path.
    struct TExplicitKey {
        quint64 Hash;
        QString Path;
    };

    void Insert(quint64 AHash, TNode ANode);
    void Erase(quint64 AHash, TNode ANode);
    // A table for at least AEntries entries, at most half full; removed entries are dropped.
    void Resize(qsizetype AEntries);
    // The first entry added with AHash that satisfies AAccept.
    template <class TAccept> TNode FirstMatch(quint64 AHash, TAccept&& AAccept) const;
    qsizetype SlotOf(quint64 AHash) const;
    static std::vector<TSlot> CollectElements(pugi::xml_node ARoot);
    quint64 NamePathHash(pugi::xml_node AElement) const;
    pugi::xml_node FindAmongExplicitKeys(QStringView APath) const;
    pugi::xml_node FindBelowRememberedParent(QStringView APath) const;
    void RememberParent(QStringView APrefix, quint64 AParentHash, quint64 AGrandParentHash,
                        pugi::xml_node AParent) const;
    bool NamePathEquals(pugi::xml_node AElement, QStringView APath) const;

    pugi::xml_node FRoot;
    // Power-of-two sized, at most half full counting removed entries.
    std::vector<TSlot> FSlots;
    qsizetype FCount = 0;
    qsizetype FRemoved = 0;
    // Drawn anew whenever entries are dropped, so that what a lookup remembered about elements
    // is not trusted after they may have been freed.
    quint64 FGeneration = 0;
    QHash<TNode, TExplicitKey> FExplicitKeys;
};

// The reader-writer lock of the store. Many readers or one writer; a reader may read again, and
// the writer may read and write again (the store's operations call one another under the lock).
// A reader cannot become the writer: taking the exclusive lock while holding only the shared one
// blocks forever.
class TXMLStoreLock {
public:
    void LockShared() const;
    void UnlockShared() const;
    void LockExclusive() const;
    void UnlockExclusive() const;
    bool HeldExclusivelyByThisThread() const;

private:
    // Not recursive, so that an uncontended read costs an atomic operation or two; each thread
    // counts its own re-entries instead (the writer here, readers in a per-thread list).
    // std::shared_mutex rather than QReadWriteLock: its hand-overs are visible to the thread
    // sanitizer, which cannot see inside Qt.
    mutable std::shared_mutex FLock;
    // The thread that holds the exclusive lock, and how often it took it. Written only by that
    // thread while it holds the lock.
    mutable std::atomic<Qt::HANDLE> FWriter{nullptr};
    mutable int FWriteDepth = 0;
};

// The store without a backing medium: the document, its path index and the operations on them.
// Load, Save, Clear, LoadFromStream, SaveToStream and Delimiter belong to the derived store.
class TCustomXMLOptions : public virtual IXMLOptions {
public:
    ~TCustomXMLOptions() override;
    TCustomXMLOptions(const TCustomXMLOptions&) = delete;
    TCustomXMLOptions& operator=(const TCustomXMLOptions&) = delete;

    // How documents are parsed. Whitespace, comments, processing instructions, the declaration
    // and the document type are kept, and line ends are left alone, so that a document reads
    // back exactly as it was written. As a fragment, whitespace around the root element is kept
    // too.
    static constexpr unsigned ParseFlags =
        (pugi::parse_full | pugi::parse_ws_pcdata | pugi::parse_fragment) & ~pugi::parse_eol;

    QVariant GetValue(const QString& AName) const override;
    QVariant GetValueDef(const QString& AName, const QVariant& ADefaultValue) const override;
    QString GetAsString(const QString& AName) const override;
    QString GetAsStringDef(const QString& AName, const QString& ADefaultText) const override;
    // Texts are written as they are, whole numbers in decimal, Booleans as "True"/"False",
    // an invalid (absent) value as the empty text; other types by their QVariant text form.
    // Raises EConvertError for a value without a text form.
    void SetValue(const QString& AName, const QVariant& AValue) override;
    bool ValueExists(const QString& AName) const override;
    void DeleteSection(const QString& AName) override;
    bool SectionExists(const QString& AName) const override;
    std::optional<QStringList> GetAsStrings(const QString& AName) const override;
    std::unique_ptr<TUTF8RTHashedStringList> GetAsUTF8Strings(const QString& AName) const override;
    QString GetAsWideString(const QString& AName) const override;
    QString GetAsWideStringDef(const QString& AName, const QString& ADefault) const override;
    void SetWideString(const QString& AName, const QString& AValue) override;
    bool IsModified() const override;
    QString IncludeTrailingDelimiter(const QString& ASource) const override;
    QString BuildPath(const QStringList& AParts) const override;
    void DeleteItem(const QString& AName) override;
    void BeginWrite() override;
    void EndWrite() override;

    // The element at the path, from the index (the document is not walked), or a null node.
    // The node is valid until the element is removed; hold the lock while using it.
    pugi::xml_node FindNodeByPath(const QString& APath) const;
    // The element at the path, created with its missing ancestors. Raises Exception "Failed to
    // create item by path: <path>" when the document has no root element, and when a segment
    // to be created is not a valid element name; nothing changes then.
    virtual pugi::xml_node CreateNodeByPath(const QString& APath);
    // True when the document has no root element or the root has no child nodes at all.
    virtual bool IsInitial() const;
    // The parser's complaint about the last document read, or the empty text when it was
    // well-formed. A malformed document is kept as far as it could be read.
    QString LastParseError() const;
    // How many entries the path index holds.
    qsizetype IndexCount() const;

protected:
    TCustomXMLOptions();

    // Replaces the document by the one parsed from AContent and rebuilds the index. A parse
    // failure keeps what the parser built before the fault. Call under the exclusive lock.
    void ReadDocument(QByteArray AContent);
    // The document in the on-disk format. Call under a lock.
    QByteArray WriteDocument() const;
    // An empty document with the root "Options" and an empty index. Call under the exclusive
    // lock.
    void ResetDocument();

    // Taking and releasing FLock for the lifetime of a scope.
    class TSharedGuard {
    public:
        explicit TSharedGuard(const TCustomXMLOptions& AOwner);
        ~TSharedGuard();

    private:
        const TXMLStoreLock& FLockRef;
    };
    class TExclusiveGuard {
    public:
        explicit TExclusiveGuard(const TCustomXMLOptions& AOwner);
        ~TExclusiveGuard();

    private:
        const TXMLStoreLock& FLockRef;
    };

private:
    // The bytes XMLDoc was parsed from in place, if it was; its texts point into them.
    QByteArray FDocumentBuffer;

protected:
    TXMLStoreLock FLock;
    pugi::xml_document XMLDoc;
    bool FModified = false;
    TXMLPathIndex FIndexCache;

private:
    // The text of the element at the path, or nothing when the path is missing.
    std::optional<QString> ReadText(const QString& APath) const;
    void WriteText(const QString& APath, const QString& AText);
    std::optional<QStringList> ChildLines(const QString& APath) const;
    QStringList SplitPath(const QString& APath) const;

    // Encoding of the document last read; used for writing when its declaration names one.
    pugi::xml_encoding FReadEncoding = pugi::encoding_utf8;
    QString FLastParseError;
};

// The store bound to a file: created from the file when it exists, written on Save.
class TXMLOptions : public TCustomXMLOptions, public virtual IFileOptions {
public:
    // Reads AFileName when it exists; otherwise starts with the empty root "Options" and writes
    // nothing until Save. An empty AFileName is an assertion failure.
    explicit TXMLOptions(const QString& AFileName);

    // (Re)reads the file; a file that cannot be read raises Exception with the system's reason.
    void Load() override;
    // Writes the file atomically (a temporary file in the same folder, then a rename), readable
    // and writable by its owner only. On failure it raises and the previous file is untouched.
    void Save() override;
    void Clear() override;
    void LoadFromStream(QIODevice& AStream) override;
    void SaveToStream(QIODevice& AStream) const override;
    QChar Delimiter() const override { return QLatin1Char('/'); }
    QString FileName() const override { return FFileName; }

private:
    QString FFileName;
};

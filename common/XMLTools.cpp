#include "XMLTools.h"

#include "HashedStringList.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Nothing added: no indentation, no line breaks, no declaration of our own.
constexpr unsigned FormatFlags = pugi::format_raw | pugi::format_no_declaration;

const QString PathSeparator = QStringLiteral("/");

// ---------------------------------------------------------------------------------------------
// Path hashing: FNV-1a over the UTF-16 code units of the case-folded path.

constexpr quint64 HashSeed = 0xcbf29ce484222325ULL;
constexpr quint64 HashPrime = 0x100000001b3ULL;

inline constexpr char16_t FoldAscii(char16_t AUnit) {
    return (AUnit >= u'A' && AUnit <= u'Z') ? char16_t(AUnit + (u'a' - u'A')) : AUnit;
}

// FoldAscii of every ASCII unit, without a branch.
constexpr auto AsciiFold = [] {
    std::array<char16_t, 128> table{};
    for (char16_t unit = 0; unit < 128; ++unit)
        table[unit] = FoldAscii(unit);
    return table;
}();

inline quint64 HashUnit(quint64 AHash, char16_t AUnit) {
    return (AHash ^ AUnit) * HashPrime;
}

quint64 HashFoldedUnits(quint64 AHash, QStringView AText) {
    for (const QChar unit : AText)
        AHash = HashUnit(AHash, unit.unicode());
    return AHash;
}

// Continues AHash over the case-folded AText.
quint64 HashText(quint64 AHash, QStringView AText) {
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const char16_t unit = AText[i].unicode();
        if (unit >= 0x80)
            return HashFoldedUnits(AHash, AText.sliced(i).toString().toCaseFolded());
        AHash = HashUnit(AHash, AsciiFold[unit]);
    }
    return AHash;
}

// Continues AHash over the case-folded UTF-8 name.
quint64 HashName(quint64 AHash, const char* AName) {
    for (const char* p = AName; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x80)
            return HashFoldedUnits(AHash, QString::fromUtf8(p).toCaseFolded());
        AHash = HashUnit(AHash, AsciiFold[byte]);
    }
    return AHash;
}

// The hash of a child's path, given its parent's (none for a child of the root).
quint64 ChildHash(std::optional<quint64> AParentHash, const char* AName) {
    return HashName(AParentHash ? HashUnit(*AParentHash, u'/') : HashSeed, AName);
}

bool IsAscii(const char* AName, qsizetype& ALength) {
    ALength = 0;
    for (const char* p = AName; *p; ++p, ++ALength)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

// Whether APath ends, at AEnd, with AName (compared without regard to case); ALength becomes the
// name's length in UTF-16 units.
bool SegmentEquals(QStringView APath, qsizetype AEnd, const char* AName, qsizetype& ALength) {
    if (IsAscii(AName, ALength)) {
        if (ALength > AEnd)
            return false;
        const QChar* segment = APath.data() + (AEnd - ALength);
        for (qsizetype i = 0; i < ALength; ++i) {
            const char16_t unit = segment[i].unicode();
            const char16_t folded =
                unit < 0x80 ? AsciiFold[unit] : segment[i].toCaseFolded().unicode();
            if (folded != AsciiFold[static_cast<unsigned char>(AName[i])])
                return false;
        }
        return true;
    }
    const QString name = QString::fromUtf8(AName);
    ALength = name.size();
    return ALength <= AEnd &&
           APath.sliced(AEnd - ALength, ALength).compare(name, Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------------------
// Documents

bool IsTextNode(const pugi::xml_node& ANode) {
    return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

// Appends all text below AElement, in document order, as UTF-8 (comments and processing
// instructions are not text).
void AppendElementText(const pugi::xml_node& AElement, QByteArray& AText) {
    for (pugi::xml_node node = AElement.first_child(); node;) {
        if (IsTextNode(node))
            AText += node.value();
        else if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == AElement)
                return;
        }
        node = node.next_sibling();
    }
}

QString ElementText(const pugi::xml_node& AElement) {
    const pugi::xml_node first = AElement.first_child();
    if (!first)
        return QString();
    if (IsTextNode(first) && !first.next_sibling())
        return QString::fromUtf8(first.value());
    QByteArray text;
    AppendElementText(AElement, text);
    return QString::fromUtf8(text);
}

// A name as XML allows it: a letter, "_", ":" or any non-ASCII character first, then also
// digits, "-" and ".".
bool IsValidElementName(QStringView AName) {
    if (AName.isEmpty())
        return false;
    const auto isStart = [](QChar c) {
        return c.unicode() >= 0x80 || (c.isLetter() && c.unicode() < 0x80) || c == u'_' ||
               c == u':';
    };
    if (!isStart(AName.front()))
        return false;
    for (const QChar c : AName.sliced(1))
        if (!isStart(c) && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'.')
            return false;
    return true;
}

// One segment of a path: an element name and, in the form name=value, the wanted value of the
// element's attribute "Name".
struct TPathSegment {
    QString Name;
    std::optional<QString> WantedValue;
};

TPathSegment ParseSegment(const QString& ASegment) {
    const qsizetype separator = ASegment.indexOf(u'=');
    if (separator <= 0)
        return {ASegment, std::nullopt};
    return {ASegment.left(separator), ASegment.mid(separator + 1)};
}

// The first element named AName at or after AFrom among its siblings.
pugi::xml_node ElementFrom(pugi::xml_node AFrom, const QByteArray& AName) {
    for (pugi::xml_node node = AFrom; node; node = node.next_sibling())
        if (node.type() == pugi::node_element && AName == node.name())
            return node;
    return pugi::xml_node();
}

// The first element named AName below AParent whose attribute "Name" is AValue.
pugi::xml_node ElementWithNameAttribute(pugi::xml_node AParent, const QByteArray& AName,
                                        const QByteArray& AValue) {
    for (pugi::xml_node node = ElementFrom(AParent.first_child(), AName); node;
         node = ElementFrom(node.next_sibling(), AName)) {
        const pugi::xml_attribute attribute = node.attribute("Name");
        if (attribute && AValue == attribute.value())
            return node;
    }
    return pugi::xml_node();
}

QString VariantText(const QVariant& AValue) {
    if (!AValue.isValid())
        return QString();
    if (AValue.typeId() == QMetaType::Bool)
        return BoolToText(AValue.toBool());
    if (!AValue.canConvert<QString>())
        throw EConvertError(QStringLiteral("A value of type %1 cannot be stored as text")
                                .arg(QString::fromLatin1(AValue.typeName())));
    return AValue.toString();
}

class TByteArrayWriter : public pugi::xml_writer {
public:
    void write(const void* AData, size_t ASize) override {
        FBytes.append(static_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    }
    QByteArray FBytes;
};

bool HasEncodingDeclaration(const pugi::xml_document& ADocument) {
    for (const pugi::xml_node node : ADocument.children())
        if (node.type() == pugi::node_declaration)
            return bool(node.attribute("encoding"));
    return false;
}

QString NotFoundMessage(const QString& APath) {
    return QStringLiteral("Value for path \"%1\" not found").arg(APath);
}

QString CreateFailedMessage(const QString& APath) {
    return QStringLiteral("Failed to create item by path: %1").arg(APath);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TXMLPathIndex

TXMLPathIndex::TXMLPathIndex() {
    Resize(0);
}

void TXMLPathIndex::Rebuild(pugi::xml_node ARoot) {
    FExplicitKeys.clear();
    FCount = 0;
    FRemoved = 0;
    FNextOrder = 2;
    FRoot = ARoot;
    const std::vector<TSlot> entries = ARoot ? CollectElements(ARoot) : std::vector<TSlot>();
    FSlots.clear();
    Resize(static_cast<qsizetype>(entries.size()));
    // The slots are spread over a table larger than the caches: fetching the slots some entries
    // ahead lets the memory work on several misses at once.
    constexpr size_t lookahead = 8;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + lookahead < entries.size())
            __builtin_prefetch(&FSlots[SlotOf(entries[i + lookahead].Hash)], 1);
        Insert(entries[i].Hash, entries[i].Node);
    }
}

// Every element below ARoot with the hash of its name path, each before its children, in
// document order. The walk needs no recursion, so that deep documents cannot exhaust the stack;
// the stack holds the path hashes of the elements being descended.
std::vector<TXMLPathIndex::TSlot> TXMLPathIndex::CollectElements(pugi::xml_node ARoot) {
    std::vector<TSlot> entries;
    std::vector<quint64> pathHashes;
    pugi::xml_node node = ARoot.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            const quint64 hash = ChildHash(
                pathHashes.empty() ? std::nullopt : std::optional(pathHashes.back()), node.name());
            entries.push_back({hash, node.internal_object(), 0});
            if (node.first_child()) {
                pathHashes.push_back(hash);
                node = node.first_child();
                continue;
            }
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == ARoot)
                return entries;
            pathHashes.pop_back();
        }
        node = node.next_sibling();
    }
    return entries;
}

void TXMLPathIndex::Add(QStringView APath, pugi::xml_node AElement) {
    const quint64 hash = HashText(HashSeed, APath);
    if (!NamePathEquals(AElement, APath))
        FExplicitKeys.insert(AElement.internal_object(), {hash, APath.toString()});
    Insert(hash, AElement.internal_object());
}

void TXMLPathIndex::RemoveSubtree(pugi::xml_node AElement) {
    std::vector<quint64> pathHashes{NamePathHash(AElement)};
    pugi::xml_node node = AElement;
    while (true) {
        if (node.type() == pugi::node_element) {
            if (node != AElement)
                pathHashes.push_back(HashName(HashUnit(pathHashes.back(), u'/'), node.name()));
            const auto explicitKey = FExplicitKeys.constFind(node.internal_object());
            if (explicitKey != FExplicitKeys.cend()) {
                Erase(explicitKey->Hash, node.internal_object());
                FExplicitKeys.erase(explicitKey);
            } else
                Erase(pathHashes.back(), node.internal_object());
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            pathHashes.pop_back();
        }
        if (node == AElement)
            return;
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == AElement)
                return;
            pathHashes.pop_back();
        }
        node = node.next_sibling();
    }
}

pugi::xml_node TXMLPathIndex::Find(QStringView APath) const {
    const quint64 hash = HashText(HashSeed, APath);
    if (FExplicitKeys.isEmpty())
        return pugi::xml_node(FirstMatch(hash, [&](TNode ACandidate) {
            return NamePathEquals(pugi::xml_node(ACandidate), APath);
        }));
    return pugi::xml_node(FirstMatch(hash, [&](TNode ACandidate) {
        const auto explicitKey = FExplicitKeys.constFind(ACandidate);
        if (explicitKey != FExplicitKeys.cend())
            return APath.compare(explicitKey->Path, Qt::CaseInsensitive) == 0;
        return NamePathEquals(pugi::xml_node(ACandidate), APath);
    }));
}

// Elements are only ever appended as the last child of their parent and indexed at once, so
// among the children of one parent the insertion order of the entries is document order: the
// first matching entry is the first matching child.
pugi::xml_node TXMLPathIndex::FindChild(QStringView APath, pugi::xml_node AParent,
                                        const char* AName) const {
    return pugi::xml_node(FirstMatch(HashText(HashSeed, APath), [&](TNode ACandidate) {
        const pugi::xml_node node(ACandidate);
        return node.parent() == AParent && std::strcmp(node.name(), AName) == 0;
    }));
}

qsizetype TXMLPathIndex::SlotOf(quint64 AHash) const {
    // Fibonacci hashing spreads the hash over the table whatever its low bits look like.
    const int bits = std::countr_zero(FSlots.size());
    return static_cast<qsizetype>((AHash * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

template <class TAccept>
TXMLPathIndex::TNode TXMLPathIndex::FirstMatch(quint64 AHash, TAccept&& AAccept) const {
    const qsizetype mask = static_cast<qsizetype>(FSlots.size()) - 1;
    const TSlot* best = nullptr;
    for (qsizetype i = SlotOf(AHash);; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[i];
        if (!slot.Node) {
            if (slot.Order == 0)
                break;
            continue;
        }
        if (slot.Hash == AHash && (!best || slot.Order < best->Order) && AAccept(slot.Node))
            best = &slot;
    }
    return best ? best->Node : nullptr;
}

void TXMLPathIndex::Insert(quint64 AHash, TNode ANode) {
    if ((FCount + FRemoved + 1) * 2 > static_cast<qsizetype>(FSlots.size()))
        Resize(FCount + 1);
    const qsizetype mask = static_cast<qsizetype>(FSlots.size()) - 1;
    qsizetype i = SlotOf(AHash);
    while (FSlots[i].Node)
        i = (i + 1) & mask;
    FRemoved -= FSlots[i].Order != 0;
    FSlots[i] = {AHash, ANode, FNextOrder++};
    ++FCount;
}

void TXMLPathIndex::Erase(quint64 AHash, TNode ANode) {
    const qsizetype mask = static_cast<qsizetype>(FSlots.size()) - 1;
    for (qsizetype i = SlotOf(AHash);; i = (i + 1) & mask) {
        TSlot& slot = FSlots[i];
        if (slot.Node == ANode) {
            slot = {0, nullptr, 1};
            --FCount;
            ++FRemoved;
            return;
        }
        if (!slot.Node && slot.Order == 0)
            return;
    }
}

// A table for at least AEntries entries, at most half full; removed slots are dropped.
void TXMLPathIndex::Resize(qsizetype AEntries) {
    const size_t size = std::bit_ceil(static_cast<size_t>(std::max<qsizetype>(AEntries, 8)) * 2);
    std::vector<TSlot> previous(size);
    previous.swap(FSlots);
    const qsizetype mask = static_cast<qsizetype>(size) - 1;
    for (const TSlot& slot : previous) {
        if (!slot.Node)
            continue;
        qsizetype i = SlotOf(slot.Hash);
        while (FSlots[i].Node)
            i = (i + 1) & mask;
        FSlots[i] = slot;
    }
    FRemoved = 0;
}

quint64 TXMLPathIndex::NamePathHash(pugi::xml_node AElement) const {
    QVarLengthArray<const char*, 16> names;
    for (pugi::xml_node node = AElement; node && node != FRoot; node = node.parent())
        names.append(node.name());
    std::optional<quint64> hash;
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        hash = ChildHash(hash, names[i]);
    return hash.value_or(HashSeed);
}

bool TXMLPathIndex::NamePathEquals(pugi::xml_node AElement, QStringView APath) const {
    qsizetype end = APath.size();
    for (pugi::xml_node node = AElement; node; node = node.parent()) {
        qsizetype length = 0;
        if (!SegmentEquals(APath, end, node.name(), length))
            return false;
        end -= length;
        if (node.parent() == FRoot)
            return end == 0;
        if (end == 0 || APath[end - 1] != u'/')
            return false;
        --end;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TXMLStoreLock

bool TXMLStoreLock::HeldExclusivelyByThisThread() const {
    return FWriter.load(std::memory_order_relaxed) == QThread::currentThreadId();
}

void TXMLStoreLock::LockShared() const {
    // The writer reads under its exclusive lock: QReadWriteLock would deadlock on lockForRead.
    if (HeldExclusivelyByThisThread())
        LockExclusive();
    else
        FLock.lockForRead();
}

void TXMLStoreLock::UnlockShared() const {
    if (HeldExclusivelyByThisThread())
        UnlockExclusive();
    else
        FLock.unlock();
}

void TXMLStoreLock::LockExclusive() const {
    FLock.lockForWrite();
    if (FWriteDepth++ == 0)
        FWriter.store(QThread::currentThreadId(), std::memory_order_relaxed);
}

void TXMLStoreLock::UnlockExclusive() const {
    if (--FWriteDepth == 0)
        FWriter.store(nullptr, std::memory_order_relaxed);
    FLock.unlock();
}

// ---------------------------------------------------------------------------------------------
// TCustomXMLOptions

TCustomXMLOptions::TSharedGuard::TSharedGuard(const TCustomXMLOptions& AOwner)
    : FLockRef(AOwner.FLock) {
    FLockRef.LockShared();
}

TCustomXMLOptions::TSharedGuard::~TSharedGuard() {
    FLockRef.UnlockShared();
}

TCustomXMLOptions::TExclusiveGuard::TExclusiveGuard(const TCustomXMLOptions& AOwner)
    : FLockRef(AOwner.FLock) {
    FLockRef.LockExclusive();
}

TCustomXMLOptions::TExclusiveGuard::~TExclusiveGuard() {
    FLockRef.UnlockExclusive();
}

TCustomXMLOptions::TCustomXMLOptions() = default;
TCustomXMLOptions::~TCustomXMLOptions() = default;

QVariant TCustomXMLOptions::GetValue(const QString& AName) const {
    const std::optional<QString> text = ReadText(AName);
    return text ? QVariant(*text) : QVariant();
}

QVariant TCustomXMLOptions::GetValueDef(const QString& AName, const QVariant& ADefaultValue) const {
    const std::optional<QString> text = ReadText(AName);
    return text ? QVariant(*text) : ADefaultValue;
}

QString TCustomXMLOptions::GetAsString(const QString& AName) const {
    std::optional<QString> text = ReadText(AName);
    if (!text)
        throw Exception(NotFoundMessage(AName));
    return *std::move(text);
}

QString TCustomXMLOptions::GetAsStringDef(const QString& AName, const QString& ADefaultText) const {
    return ReadText(AName).value_or(ADefaultText);
}

void TCustomXMLOptions::SetValue(const QString& AName, const QVariant& AValue) {
    WriteText(AName, VariantText(AValue));
}

bool TCustomXMLOptions::ValueExists(const QString& AName) const {
    TSharedGuard guard(*this);
    return bool(FIndexCache.Find(AName));
}

void TCustomXMLOptions::DeleteSection(const QString& AName) {
    DeleteItem(AName);
}

bool TCustomXMLOptions::SectionExists(const QString& AName) const {
    return ValueExists(AName);
}

std::optional<QStringList> TCustomXMLOptions::GetAsStrings(const QString& AName) const {
    return ChildLines(AName);
}

std::unique_ptr<TUTF8RTHashedStringList>
TCustomXMLOptions::GetAsUTF8Strings(const QString& AName) const {
    const std::optional<QStringList> lines = ChildLines(AName);
    if (!lines)
        return nullptr;
    auto result = std::make_unique<TUTF8RTHashedStringList>();
    result->AddStrings(*lines);
    return result;
}

QString TCustomXMLOptions::GetAsWideString(const QString& AName) const {
    std::optional<QString> text = ReadText(AName);
    if (!text)
        throw EConvertError(
            QStringLiteral("The missing value at \"%1\" cannot be read as text").arg(AName));
    return *std::move(text);
}

QString TCustomXMLOptions::GetAsWideStringDef(const QString& AName, const QString& ADefault) const {
    return ReadText(AName).value_or(ADefault);
}

void TCustomXMLOptions::SetWideString(const QString& AName, const QString& AValue) {
    WriteText(AName, AValue);
}

bool TCustomXMLOptions::IsModified() const {
    TSharedGuard guard(*this);
    return FModified;
}

QString TCustomXMLOptions::IncludeTrailingDelimiter(const QString& ASource) const {
    if (ASource.isEmpty() || ASource.endsWith(Delimiter()))
        return ASource;
    return ASource + Delimiter();
}

QString TCustomXMLOptions::BuildPath(const QStringList& AParts) const {
    const QChar delimiter = Delimiter();
    QString result;
    qsizetype length = 0;
    for (const QString& part : AParts)
        length += part.size() + 1;
    result.reserve(length);
    for (const QString& part : AParts) {
        if (!result.isEmpty() && !result.endsWith(delimiter))
            result += delimiter;
        result += part;
    }
    return result;
}

void TCustomXMLOptions::DeleteItem(const QString& AName) {
    TExclusiveGuard guard(*this);
    pugi::xml_node element = FIndexCache.Find(AName);
    if (!element)
        return;
    FIndexCache.RemoveSubtree(element);
    element.parent().remove_child(element);
    FModified = true;
}

void TCustomXMLOptions::BeginWrite() {
    FLock.LockExclusive();
}

void TCustomXMLOptions::EndWrite() {
    VIGILON_ASSERT(FLock.HeldExclusivelyByThisThread(),
                   QStringLiteral("EndWrite without a matching BeginWrite"));
    FLock.UnlockExclusive();
}

pugi::xml_node TCustomXMLOptions::FindNodeByPath(const QString& APath) const {
    TSharedGuard guard(*this);
    return FIndexCache.Find(APath);
}

pugi::xml_node TCustomXMLOptions::CreateNodeByPath(const QString& APath) {
    TExclusiveGuard guard(*this);
    pugi::xml_node current = XMLDoc.document_element();
    if (!current)
        throw Exception(CreateFailedMessage(APath));
    const QStringList segments = SplitPath(APath);
    std::vector<TPathSegment> parsed;
    parsed.reserve(segments.size());
    for (const QString& segment : segments) {
        parsed.push_back(ParseSegment(segment));
        if (!IsValidElementName(parsed.back().Name))
            throw Exception(CreateFailedMessage(APath));
    }
    // While the path is plain and every entry is keyed by its name path, the key built so far is
    // the name path of the current element, and the index finds its children without a scan.
    bool keyIsNamePath = FIndexCache.KeysAreNamePaths();
    QString key;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            key += PathSeparator;
        key += segments[i];
        const QByteArray name = parsed[i].Name.toUtf8();
        keyIsNamePath = keyIsNamePath && !parsed[i].WantedValue;
        pugi::xml_node match;
        if (parsed[i].WantedValue)
            match = ElementWithNameAttribute(current, name, parsed[i].WantedValue->toUtf8());
        else if (keyIsNamePath)
            match = FIndexCache.FindChild(key, current, name.constData());
        else
            match = ElementFrom(current.first_child(), name);
        if (!match) {
            match = current.append_child(name.constData());
            if (!match) // out of memory
                throw Exception(CreateFailedMessage(APath));
            if (parsed[i].WantedValue)
                match.append_attribute("Name").set_value(
                    parsed[i].WantedValue->toUtf8().constData());
            FIndexCache.Add(key, match);
        }
        current = match;
    }
    FModified = true;
    return current;
}

bool TCustomXMLOptions::IsInitial() const {
    TSharedGuard guard(*this);
    const pugi::xml_node root = XMLDoc.document_element();
    return !root || !root.first_child();
}

QString TCustomXMLOptions::LastParseError() const {
    TSharedGuard guard(*this);
    return FLastParseError;
}

qsizetype TCustomXMLOptions::IndexCount() const {
    TSharedGuard guard(*this);
    return FIndexCache.Count();
}

void TCustomXMLOptions::ReadDocument(const QByteArray& AContent) {
    XMLDoc.reset();
    const pugi::xml_parse_result result =
        XMLDoc.load_buffer(AContent.constData(), static_cast<size_t>(AContent.size()), ParseFlags);
    FReadEncoding = result.encoding;
    FLastParseError = result ? QString()
                             : QStringLiteral("%1 at offset %2")
                                   .arg(QString::fromUtf8(result.description()))
                                   .arg(result.offset);
    FIndexCache.Rebuild(XMLDoc.document_element());
}

QByteArray TCustomXMLOptions::WriteDocument() const {
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    unsigned flags = FormatFlags;
    if (HasEncodingDeclaration(XMLDoc) && FReadEncoding != pugi::encoding_utf8) {
        encoding = FReadEncoding;
        // Multi-byte encodings other than UTF-8 are recognised by their byte-order mark.
        if (encoding != pugi::encoding_latin1)
            flags |= pugi::format_write_bom;
    }
    TByteArrayWriter writer;
    XMLDoc.save(writer, "", flags, encoding);
    return std::move(writer.FBytes);
}

void TCustomXMLOptions::ResetDocument() {
    XMLDoc.reset();
    XMLDoc.append_child("Options");
    FReadEncoding = pugi::encoding_utf8;
    FLastParseError.clear();
    FIndexCache.Rebuild(XMLDoc.document_element());
}

std::optional<QString> TCustomXMLOptions::ReadText(const QString& APath) const {
    TSharedGuard guard(*this);
    const pugi::xml_node element = FIndexCache.Find(APath);
    if (!element)
        return std::nullopt;
    return ElementText(element);
}

void TCustomXMLOptions::WriteText(const QString& APath, const QString& AText) {
    TExclusiveGuard guard(*this);
    pugi::xml_node element = FIndexCache.Find(APath);
    if (!element)
        element = CreateNodeByPath(APath);
    while (pugi::xml_node child = element.first_child()) {
        if (child.type() == pugi::node_element)
            FIndexCache.RemoveSubtree(child);
        element.remove_child(child);
    }
    if (!AText.isEmpty())
        element.append_child(pugi::node_pcdata).set_value(AText.toUtf8().constData());
    FModified = true;
}

std::optional<QStringList> TCustomXMLOptions::ChildLines(const QString& APath) const {
    TSharedGuard guard(*this);
    const pugi::xml_node element = FIndexCache.Find(APath);
    if (!element)
        return std::nullopt;
    QStringList lines;
    QByteArray line;
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element) {
            line.resize(0);
            line += child.name();
            line += '=';
            AppendElementText(child, line);
            lines.append(QString::fromUtf8(line));
        }
    return lines;
}

QStringList TCustomXMLOptions::SplitPath(const QString& APath) const {
    return APath.split(Delimiter());
}

// ---------------------------------------------------------------------------------------------
// TXMLOptions

TXMLOptions::TXMLOptions(const QString& AFileName) : FFileName(AFileName) {
    VIGILON_ASSERT(!AFileName.isEmpty(), QStringLiteral("File name not assigned"));
    if (QFileInfo::exists(FFileName))
        Load();
    else
        Clear();
}

void TXMLOptions::Load() {
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\": %2").arg(FFileName, file.errorString()));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(
            QStringLiteral("Cannot read file \"%1\": %2").arg(FFileName, file.errorString()));
    TExclusiveGuard guard(*this);
    ReadDocument(content);
    FModified = false;
}

void TXMLOptions::Save() {
    TExclusiveGuard guard(*this);
    const QByteArray content = WriteDocument();
    QSaveFile file(FFileName);
    const auto fail = [&file, this](const QString& AWhat) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Exception(QStringLiteral("%1 \"%2\": %3").arg(AWhat, FFileName, reason));
    };
    // Unbuffered, so that a short write (a full disk, a size limit) shows in write's result:
    // a buffered QSaveFile may commit a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot create file"));
    // The file holds passwords: only its owner may read it, from the first byte on.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
        fail(QStringLiteral("Cannot restrict access to file"));
    if (file.write(content) != content.size())
        fail(QStringLiteral("Cannot write file"));
    if (::fsync(file.handle()) != 0)
        fail(QStringLiteral("Cannot write file"));
    if (!file.commit())
        throw Exception(
            QStringLiteral("Cannot write file \"%1\": %2").arg(FFileName, file.errorString()));
    FModified = false;
}

void TXMLOptions::Clear() {
    TExclusiveGuard guard(*this);
    ResetDocument();
    FModified = false;
}

void TXMLOptions::LoadFromStream(QIODevice& AStream) {
    if (!AStream.isReadable())
        throw Exception(QStringLiteral("The stream is not open for reading"));
    const QByteArray content = AStream.readAll();
    TExclusiveGuard guard(*this);
    ReadDocument(content);
}

void TXMLOptions::SaveToStream(QIODevice& AStream) const {
    if (!AStream.isWritable())
        throw Exception(QStringLiteral("The stream is not open for writing"));
    TExclusiveGuard guard(*this);
    const QByteArray content = WriteDocument();
    if (AStream.write(content) != content.size())
        throw Exception(QStringLiteral("Cannot write the settings to the stream: %1")
                            .arg(AStream.errorString()));
}

#include "common/XMLTools.h"

#include "common/AtomicFile.h"
#include "common/HashedStringList.h"
#include "common/XMLToolsPrivate.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {

// Nothing added: no indentation, no line breaks, no declaration of our own.
constexpr unsigned FormatFlags = pugi::format_raw | pugi::format_no_declaration;

bool IsTextType(pugi::xml_node_type AType) {
    return AType == pugi::node_pcdata || AType == pugi::node_cdata;
}

// Appends all text below AElement, in document order, as UTF-8 (comments and processing
// instructions are not text).
void AppendElementText(pugi::xml_node AElement, QByteArray& AText) {
    for (const pugi::xml_node child : AElement.children()) {
        if (IsTextType(child.type()))
            AText += child.value();
        else if (child.type() == pugi::node_element)
            AppendElementText(child, AText);
    }
}

// Text from UTF-8 that keeps a leading U+FEFF: it belongs to the value (QString::fromUtf8 would
// drop it as a byte-order mark).
QString TextFromUtf8(QByteArrayView AUtf8) {
    if (!AUtf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(AUtf8);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(AUtf8);
}

QString ElementText(pugi::xml_node AElement) {
    const pugi::xml_node first = AElement.first_child();
    if (!first)
        return QString();
    if (IsTextType(first.type()) && !first.next_sibling())
        return TextFromUtf8(first.value());
    QByteArray text;
    AppendElementText(AElement, text);
    return TextFromUtf8(text);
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
    QByteArray Name;
    std::optional<QByteArray> WantedValue;
};

std::optional<TPathSegment> ParseSegment(const QString& ASegment) {
    const qsizetype separator = ASegment.indexOf(u'=');
    // A view of ASegment itself: QString::first() would return a temporary copy.
    const QStringView name =
        separator <= 0 ? QStringView(ASegment) : QStringView(ASegment).first(separator);
    if (!IsValidElementName(name))
        return std::nullopt;
    if (separator <= 0)
        return TPathSegment{name.toUtf8(), std::nullopt};
    return TPathSegment{name.toUtf8(), ASegment.sliced(separator + 1).toUtf8()};
}

// The first element named AName at or after AFrom among its siblings.
pugi::xml_node ElementFrom(pugi::xml_node AFrom, const QByteArray& AName) {
    for (pugi::xml_node node = AFrom; node; node = node.next_sibling())
        if (node.type() == pugi::node_element && AName == node.name())
            return node;
    return pugi::xml_node();
}

// The first child element of AParent that ASegment names.
pugi::xml_node ChildFor(pugi::xml_node AParent, const TPathSegment& ASegment) {
    pugi::xml_node node = ElementFrom(AParent.first_child(), ASegment.Name);
    if (!ASegment.WantedValue)
        return node;
    for (; node; node = ElementFrom(node.next_sibling(), ASegment.Name)) {
        const pugi::xml_attribute attribute = node.attribute("Name");
        if (attribute && *ASegment.WantedValue == attribute.value())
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

// Whether UTF-8 text has a Latin-1 form: only the characters above U+00FF start with a byte
// above 0xC3.
bool FitsLatin1(const QByteArray& AUtf8) {
    return std::none_of(AUtf8.begin(), AUtf8.end(),
                        [](char AByte) { return static_cast<quint8>(AByte) > 0xC3; });
}

// The encoding a reader picks for a document written in UTF-8 without a byte-order mark. Its
// first four bytes may look like the mark or the start of a wider encoding, and a declaration
// may name another encoding (the reader looks for it up to the declaration's first '?'); only
// that much of the document is parsed here.
pugi::xml_encoding EncodingReadFrom(const QByteArray& AUtf8) {
    qsizetype length = 4;
    if (AUtf8.startsWith("<?xml")) {
        const qsizetype question = AUtf8.indexOf('?', 2);
        length = question < 0 ? AUtf8.size() : question + 1;
    }
    const QByteArray head = AUtf8.left(length);
    pugi::xml_document probe;
    return probe.load_buffer(head.constData(), size_t(head.size()), pugi::parse_minimal).encoding;
}

// The document written in UTF-8 under a declaration rebuilt to say so. Only "version",
// "encoding" and "standalone" are written: the reader looks for the encoding anywhere in the
// declaration's text, so nothing else of the old one may stay.
QByteArray DeclaredAsUtf8(const pugi::xml_document& ADocument) {
    pugi::xml_document copy;
    copy.reset(ADocument);
    for (pugi::xml_node node : copy.children()) {
        if (node.type() != pugi::node_declaration)
            continue;
        const std::string standalone = node.attribute("standalone").value();
        while (node.first_attribute())
            node.remove_attribute(node.first_attribute());
        node.append_attribute("version").set_value("1.0");
        node.append_attribute("encoding").set_value("UTF-8");
        if (standalone == "yes" || standalone == "no")
            node.append_attribute("standalone").set_value(standalone.c_str());
    }
    TByteArrayWriter writer;
    copy.save(writer, "", FormatFlags, pugi::encoding_utf8);
    return std::move(writer.FBytes);
}

QString NotFoundMessage(const QString& APath) {
    return QStringLiteral("Value for path \"%1\" not found").arg(APath);
}

QString CreateFailedMessage(const QString& APath) {
    return QStringLiteral("Failed to create item by path: %1").arg(APath);
}

// One "name=text" line per child element of AElement.
QStringList ChildLines(pugi::xml_node AElement) {
    QStringList lines;
    QByteArray line;
    for (const pugi::xml_node child : AElement.children())
        if (child.type() == pugi::node_element) {
            line = child.name();
            line += '=';
            AppendElementText(child, line);
            lines.append(QString::fromUtf8(line));
        }
    return lines;
}

// Shared and exclusive holds of the store's lock for the lifetime of a scope.
class TSharedHold {
public:
    explicit TSharedHold(const TXMLStoreLock& ALock) : FLock(ALock) { FLock.LockShared(); }
    ~TSharedHold() { FLock.UnlockShared(); }
    TSharedHold(const TSharedHold&) = delete;
    TSharedHold& operator=(const TSharedHold&) = delete;

private:
    const TXMLStoreLock& FLock;
};

class TExclusiveHold {
public:
    explicit TExclusiveHold(const TXMLStoreLock& ALock) : FLock(ALock) { FLock.LockExclusive(); }
    ~TExclusiveHold() { FLock.UnlockExclusive(); }
    TExclusiveHold(const TExclusiveHold&) = delete;
    TExclusiveHold& operator=(const TExclusiveHold&) = delete;

private:
    const TXMLStoreLock& FLock;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TXMLStoreLock

bool TXMLStoreLock::HeldExclusivelyByThisThread() const {
    std::lock_guard guard(FMutex);
    return FWriter == QThread::currentThreadId();
}

void TXMLStoreLock::LockShared() const {
    std::unique_lock guard(FMutex);
    // The writer reads under its exclusive hold.
    if (FWriter == QThread::currentThreadId()) {
        ++FWriteDepth;
        return;
    }
    FReleased.wait(guard, [this] { return FWriter == nullptr; });
    ++FReaders;
}

void TXMLStoreLock::UnlockShared() const {
    std::unique_lock guard(FMutex);
    if (FWriter == QThread::currentThreadId()) {
        guard.unlock();
        UnlockExclusive();
        return;
    }
    VIGILON_ASSERT(FReaders > 0,
                   QStringLiteral("Shared store lock released by a thread that does not hold it"));
    if (--FReaders == 0)
        FReleased.notify_all();
}

void TXMLStoreLock::LockExclusive() const {
    std::unique_lock guard(FMutex);
    const Qt::HANDLE self = QThread::currentThreadId();
    if (FWriter != self)
        FReleased.wait(guard, [this] { return FWriter == nullptr && FReaders == 0; });
    FWriter = self;
    ++FWriteDepth;
}

void TXMLStoreLock::UnlockExclusive() const {
    std::lock_guard guard(FMutex);
    VIGILON_ASSERT(
        FWriter == QThread::currentThreadId(),
        QStringLiteral("Exclusive store lock released by a thread that does not hold it"));
    if (--FWriteDepth == 0) {
        FWriter = nullptr;
        FReleased.notify_all();
    }
}

// ---------------------------------------------------------------------------------------------
// TXMLStoreState

pugi::xml_node TXMLStoreState::CreateNode(const QString& APath, const QStringList& ASegments) {
    pugi::xml_node current = Document.document_element();
    if (!current)
        throw Exception(CreateFailedMessage(APath));
    std::vector<TPathSegment> parsed;
    for (const QString& segment : ASegments) {
        std::optional<TPathSegment> part = ParseSegment(segment);
        if (!part)
            throw Exception(CreateFailedMessage(APath));
        parsed.push_back(*std::move(part));
    }
    // While the path has no name=value segment and every entry is kept under its element-name
    // path, the index finds the children of the current element: this spares a scan of the
    // children, which are many in a section of items.
    TXMLPathIndex& index = Index();
    bool indexKnowsChildren = index.AllPathsAreNamePaths();
    QString key;
    for (qsizetype i = 0; i < ASegments.size(); ++i) {
        key += (i > 0 ? QStringLiteral("/") : QString()) + ASegments[i];
        const TPathSegment& segment = parsed[size_t(i)];
        indexKnowsChildren = indexKnowsChildren && !segment.WantedValue;
        pugi::xml_node match = indexKnowsChildren
                                   ? index.FindChild(key, current, segment.Name.constData())
                                   : ChildFor(current, segment);
        if (!match) {
            match = current.append_child(segment.Name.constData());
            if (!match) // out of memory
                throw Exception(CreateFailedMessage(APath));
            if (segment.WantedValue)
                match.append_attribute("Name").set_value(segment.WantedValue->constData());
            index.Add(key, match);
        }
        current = match;
    }
    Modified = true;
    return current;
}

void TXMLStoreState::Read(QByteArray AContent) {
    Document.reset();
    Buffer.clear();
    pugi::xml_parse_result result;
    if (AContent.size() >= 4 && AContent[0] == '<' && AContent[1] != '?' && AContent[1] != '\0') {
        // Begins with a tag other than a declaration, so UTF-8 as it stands: parsed in place, which
        // spares a copy of the whole file at start-up. The texts of the document then point into
        // the buffer, which is kept with it; its terminating zero is parsed too, as it ends the
        // copy that the parser makes otherwise.
        Buffer = std::move(AContent);
        result = Document.load_buffer_inplace(Buffer.data(), size_t(Buffer.size()) + 1, ParseFlags,
                                              pugi::encoding_utf8);
    } else
        result = Document.load_buffer(AContent.constData(), size_t(AContent.size()), ParseFlags);
    ReadEncoding = result.encoding;
    LastParseError = result ? QString()
                            : QStringLiteral("%1 at offset %2")
                                  .arg(QString::fromUtf8(result.description()))
                                  .arg(result.offset);
    PathIndexBuilt.store(false, std::memory_order_release);
}

TXMLPathIndex& TXMLStoreState::Index() {
    if (!PathIndexBuilt.load(std::memory_order_acquire)) {
        std::lock_guard building(PathIndexBuilding);
        if (!PathIndexBuilt.load(std::memory_order_relaxed)) {
            PathIndex.Rebuild(Document.document_element());
            PathIndexBuilt.store(true, std::memory_order_release);
        }
    }
    return PathIndex;
}

pugi::xml_node TXMLStoreState::Find(const QString& APath) {
    if (!PathIndexBuilt.load(std::memory_order_acquire))
        if (const std::optional<std::vector<pugi::xml_node>> elements = TopLevelElements(APath))
            return elements->empty() ? pugi::xml_node() : elements->front();
    return Index().Find(APath);
}

// Top-level elements are added to the document and to the index in the same order, at the end of
// both, unless the index holds an element under a path other than its element-name path.
std::optional<std::vector<pugi::xml_node>>
TXMLStoreState::TopLevelElements(const QString& APath) const {
    const bool otherPaths =
        PathIndexBuilt.load(std::memory_order_acquire) && !PathIndex.AllPathsAreNamePaths();
    if (otherPaths || APath.contains(u'/') || APath.contains(u'='))
        return std::nullopt;
    std::vector<pugi::xml_node> elements;
    for (const pugi::xml_node element : Document.document_element().children())
        if (element.type() == pugi::node_element && TXMLPathIndex::SameName(APath, element.name()))
            elements.push_back(element);
    return elements;
}

QByteArray TXMLStoreState::Write() const {
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    unsigned flags = FormatFlags;
    // A document read as Latin-1 goes back in Latin-1 even when its declaration is malformed:
    // the reader found that encoding in the declaration's text, which is written back as it was.
    if (ReadEncoding == pugi::encoding_latin1 ||
        (HasEncodingDeclaration(Document) && ReadEncoding != pugi::encoding_utf8)) {
        encoding = ReadEncoding;
        // Multi-byte encodings other than UTF-8 are recognised by their byte-order mark.
        if (encoding != pugi::encoding_latin1)
            flags |= pugi::format_write_bom;
    }
    TByteArrayWriter writer;
    if (encoding == pugi::encoding_latin1) {
        // Latin-1 has no form for a character above U+00FF and would write it as "?": such a
        // document is written in UTF-8 and declared so instead.
        Document.save(writer, "", FormatFlags, pugi::encoding_utf8);
        if (!FitsLatin1(writer.FBytes))
            return DeclaredAsUtf8(Document);
        writer.FBytes.clear();
    }
    Document.save(writer, "", flags, encoding);
    // A file read as UTF-8 through its byte-order mark may declare another encoding (even in a
    // declaration too malformed to have attributes), or go on with bytes that look like another
    // mark: without its own mark, the next read would take the document for another encoding.
    if (encoding == pugi::encoding_utf8 && (flags & pugi::format_write_bom) == 0 &&
        EncodingReadFrom(writer.FBytes) != pugi::encoding_utf8) {
        writer.FBytes.clear();
        Document.save(writer, "", flags | pugi::format_write_bom, encoding);
    }
    return std::move(writer.FBytes);
}

void TXMLStoreState::Reset() {
    Document.reset();
    Buffer.clear();
    Document.append_child("Options");
    ReadEncoding = pugi::encoding_utf8;
    LastParseError.clear();
    PathIndexBuilt.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// TCustomXMLOptions. Each public operation takes the lock once; what it calls assumes it held.

TCustomXMLOptions::TCustomXMLOptions() : FState(std::make_unique<TXMLStoreState>()) {}
TCustomXMLOptions::~TCustomXMLOptions() = default;

QVariant TCustomXMLOptions::GetValue(const QString& AName) const {
    return GetValueDef(AName, QVariant());
}

QVariant TCustomXMLOptions::GetValueDef(const QString& AName, const QVariant& ADefaultValue) const {
    TSharedHold hold(FState->Lock);
    const pugi::xml_node element = FState->Find(AName);
    return element ? QVariant(ElementText(element)) : ADefaultValue;
}

QString TCustomXMLOptions::GetAsString(const QString& AName) const {
    const QVariant value = GetValue(AName);
    if (!value.isValid())
        throw Exception(NotFoundMessage(AName));
    return value.toString();
}

QString TCustomXMLOptions::GetAsStringDef(const QString& AName, const QString& ADefaultText) const {
    return GetValueDef(AName, ADefaultText).toString();
}

void TCustomXMLOptions::SetValue(const QString& AName, const QVariant& AValue) {
    const QString text = VariantText(AValue);
    TExclusiveHold hold(FState->Lock);
    pugi::xml_node element = FState->Index().Find(AName);
    if (!element)
        element = FState->CreateNode(AName, AName.split(Delimiter()));
    while (pugi::xml_node child = element.first_child()) {
        if (child.type() == pugi::node_element)
            FState->Index().Remove(child);
        element.remove_child(child);
    }
    if (!text.isEmpty())
        element.append_child(pugi::node_pcdata).set_value(text.toUtf8().constData());
    FState->Modified = true;
}

bool TCustomXMLOptions::ValueExists(const QString& AName) const {
    TSharedHold hold(FState->Lock);
    return bool(FState->Find(AName));
}

void TCustomXMLOptions::DeleteSection(const QString& AName) {
    DeleteItem(AName);
}

bool TCustomXMLOptions::SectionExists(const QString& AName) const {
    return ValueExists(AName);
}

std::optional<QStringList> TCustomXMLOptions::GetAsStrings(const QString& AName) const {
    TSharedHold hold(FState->Lock);
    const pugi::xml_node element = FState->Find(AName);
    if (!element)
        return std::nullopt;
    return ChildLines(element);
}

std::optional<QStringList> TCustomXMLOptions::GetChildNames(const QString& AName) const {
    TSharedHold hold(FState->Lock);
    const pugi::xml_node element = FState->Find(AName);
    if (!element)
        return std::nullopt;
    QStringList names;
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element)
            names.append(QString::fromUtf8(child.name()));
    return names;
}

namespace {

// For each of ANames, the text of AElement's first child element so named (compared as path
// segments are), or an invalid QVariant.
QVariantList ChildValues(pugi::xml_node AElement, const QStringList& ANames) {
    QVariantList values(ANames.size());
    qsizetype missing = AElement ? ANames.size() : 0;
    for (pugi::xml_node child = AElement.first_child(); child && missing > 0;
         child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        for (qsizetype i = 0; i < ANames.size(); ++i)
            if (!values[i].isValid() && TXMLPathIndex::SameName(ANames[i], child.name())) {
                values[i] = ElementText(child);
                --missing;
                break;
            }
    }
    return values;
}

// The hashes of the names of the child elements of ASections, sorted: a name whose hash occurs
// once names one element among them.
std::vector<quint64> SortedChildNameHashes(const std::vector<pugi::xml_node>& ASections) {
    std::vector<quint64> hashes;
    for (const pugi::xml_node section : ASections)
        for (const pugi::xml_node child : section.children())
            if (child.type() == pugi::node_element)
                hashes.push_back(TXMLPathIndex::NameHash(child.name()));
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

} // namespace

QVariantList TCustomXMLOptions::GetChildValues(const QString& APath,
                                               const QStringList& ANames) const {
    TSharedHold hold(FState->Lock);
    return ChildValues(FState->Find(APath), ANames);
}

// The path "ASection/<name>" leads to the children named so of every top-level element named
// ASection. Where a name occurs once among all of them, its element is the one the path finds,
// and a key it lacks is found nowhere: its values are read from it alone, without the index.
// Other names (and sections that are not one plain segment, or an index that holds other
// paths) are looked up by their paths, key by key where the item's element lacks one.
std::optional<std::vector<TNamedValues>>
TCustomXMLOptions::GetSectionValues(const QString& ASection, const QStringList& AKeys) const {
    TSharedHold hold(FState->Lock);
    const std::optional<std::vector<pugi::xml_node>> topLevel = FState->TopLevelElements(ASection);
    const bool walkable = topLevel.has_value();
    std::vector<pugi::xml_node> sections = topLevel.value_or(std::vector<pugi::xml_node>());
    if (!walkable)
        if (const pugi::xml_node section = FState->Index().Find(ASection))
            sections.push_back(section);
    if (sections.empty())
        return std::nullopt;
    const std::vector<quint64> hashes =
        walkable ? SortedChildNameHashes(sections) : std::vector<quint64>();
    const auto unique = [&hashes](const char* AName) {
        const auto [first, last] =
            std::equal_range(hashes.begin(), hashes.end(), TXMLPathIndex::NameHash(AName));
        return last - first == 1;
    };
    std::vector<TNamedValues> items;
    for (const pugi::xml_node child : sections.front().children()) {
        if (child.type() != pugi::node_element)
            continue;
        TNamedValues item{QString::fromUtf8(child.name()), {}};
        if (walkable && unique(child.name())) {
            item.Values = ChildValues(child, AKeys);
        } else {
            const QString itemPath = BuildPath({ASection, item.Name});
            item.Values = ChildValues(FState->Index().Find(itemPath), AKeys);
            for (qsizetype i = 0; i < AKeys.size(); ++i)
                if (!item.Values[i].isValid())
                    if (const pugi::xml_node key =
                            FState->Index().Find(BuildPath({itemPath, AKeys[i]})))
                        item.Values[i] = ElementText(key);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::unique_ptr<TUTF8RTHashedStringList>
TCustomXMLOptions::GetAsUTF8Strings(const QString& AName) const {
    const std::optional<QStringList> lines = GetAsStrings(AName);
    if (!lines)
        return nullptr;
    auto result = std::make_unique<TUTF8RTHashedStringList>();
    result->AddStrings(*lines);
    return result;
}

QString TCustomXMLOptions::GetAsWideString(const QString& AName) const {
    const QVariant value = GetValue(AName);
    if (!value.isValid())
        throw EConvertError(
            QStringLiteral("The missing value at \"%1\" cannot be read as text").arg(AName));
    return value.toString();
}

QString TCustomXMLOptions::GetAsWideStringDef(const QString& AName, const QString& ADefault) const {
    return GetAsStringDef(AName, ADefault);
}

void TCustomXMLOptions::SetWideString(const QString& AName, const QString& AValue) {
    SetValue(AName, AValue);
}

bool TCustomXMLOptions::IsModified() const {
    TSharedHold hold(FState->Lock);
    return FState->Modified;
}

QString TCustomXMLOptions::IncludeTrailingDelimiter(const QString& ASource) const {
    if (ASource.isEmpty() || ASource.endsWith(Delimiter()))
        return ASource;
    return ASource + Delimiter();
}

QString TCustomXMLOptions::BuildPath(const QStringList& AParts) const {
    QString result;
    for (const QString& part : AParts) {
        if (!result.isEmpty() && !result.endsWith(Delimiter()))
            result += Delimiter();
        result += part;
    }
    return result;
}

void TCustomXMLOptions::DeleteItem(const QString& AName) {
    TExclusiveHold hold(FState->Lock);
    pugi::xml_node element = FState->Index().Find(AName);
    if (!element)
        return;
    FState->Index().Remove(element);
    element.parent().remove_child(element);
    FState->Modified = true;
}

void TCustomXMLOptions::BeginWrite() {
    FState->Lock.LockExclusive();
}

void TCustomXMLOptions::EndWrite() {
    VIGILON_ASSERT(FState->Lock.HeldExclusivelyByThisThread(),
                   QStringLiteral("EndWrite without a matching BeginWrite"));
    FState->Lock.UnlockExclusive();
}

void TCustomXMLOptions::CreateNodeByPath(const QString& APath) {
    TExclusiveHold hold(FState->Lock);
    FState->CreateNode(APath, APath.split(Delimiter()));
}

bool TCustomXMLOptions::IsInitial() const {
    TSharedHold hold(FState->Lock);
    const pugi::xml_node root = FState->Document.document_element();
    return !root || !root.first_child();
}

QString TCustomXMLOptions::LastParseError() const {
    TSharedHold hold(FState->Lock);
    return FState->LastParseError;
}

qsizetype TCustomXMLOptions::IndexCount() const {
    TSharedHold hold(FState->Lock);
    return FState->Index().Count();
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
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(
            QStringLiteral("Cannot read file \"%1\": %2").arg(FFileName, file.errorString()));
    TExclusiveHold hold(State().Lock);
    State().Read(std::move(content));
    State().Modified = false;
}

void TXMLOptions::Save() {
    TExclusiveHold hold(State().Lock);
    // The file holds passwords: only its owner may read it.
    SaveFileAtomically(FFileName, State().Write(),
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    State().Modified = false;
}

void TXMLOptions::Clear() {
    TExclusiveHold hold(State().Lock);
    State().Reset();
    State().Modified = false;
}

void TXMLOptions::LoadFromStream(QIODevice& AStream) {
    if (!AStream.isReadable())
        throw Exception(QStringLiteral("The stream is not open for reading"));
    QByteArray content = AStream.readAll();
    TExclusiveHold hold(State().Lock);
    State().Read(std::move(content));
}

void TXMLOptions::SaveToStream(QIODevice& AStream) const {
    if (!AStream.isWritable())
        throw Exception(QStringLiteral("The stream is not open for writing"));
    TExclusiveHold hold(State().Lock);
    const QByteArray content = State().Write();
    if (AStream.write(content) != content.size())
        throw Exception(QStringLiteral("Cannot write the settings to the stream: %1")
                            .arg(AStream.errorString()));
}

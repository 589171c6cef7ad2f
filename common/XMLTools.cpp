#include "common/XMLTools.h"

#include "common/AtomicFile.h"
#include "common/HashedStringList.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>
#include <QThread>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <atomic>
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
// Path hashing. A path is hashed segment by segment, each segment by its case-folded text, and
// the path by chaining the segment hashes from the root down. So the hash of a path given as
// text, split at "/", and the hash of an element, from its parent's hash and its own name, are
// the same value. An ASCII segment is hashed as bytes, eight at a time, its letters folded on
// the way; any other is case-folded as a whole first.

constexpr quint64 PathSeed = 0xcbf29ce484222325ULL;
constexpr quint64 SegmentSeed = 0x243f6a8885a308d3ULL;

inline quint64 Mix(quint64 AHash, quint64 AWord) {
    AHash = (AHash ^ AWord) * 0xbf58476d1ce4e5b9ULL;
    return AHash ^ (AHash >> 31);
}

// The value AByte in each byte of a word.
constexpr quint64 InBytes(quint64 AByte) {
    return AByte * 0x0101010101010101ULL;
}

constexpr quint64 NonAsciiBits = InBytes(0x80);

// The bytes of an ASCII word with the letters in lower case.
inline quint64 FoldAsciiBytes(quint64 AWord) {
    // A byte holds a letter when adding 0x80 - 'A' sets its bit 7 and adding 0x80 - 'Z' - 1 does
    // not (below 0x80, no byte carries into the next); the letter's bit 5 (0x20) then becomes set.
    const quint64 fromA = AWord + InBytes(0x80 - 'A');
    const quint64 pastZ = AWord + InBytes(0x80 - 'Z' - 1);
    return AWord | ((fromA & ~pastZ & NonAsciiBits) >> 2);
}

inline quint64 Load64(const char* AData) {
    quint64 word;
    std::memcpy(&word, AData, sizeof(word));
    return word;
}

inline quint64 Load32(const char* AData) {
    quint32 word;
    std::memcpy(&word, AData, sizeof(word));
    return word;
}

// One to seven bytes as one word, the same for the same bytes; no byte beyond them is read.
inline quint64 ShortWord(const char* AData, qsizetype ACount) {
    if (ACount >= 4)
        return Load32(AData) | Load32(AData + ACount - 4) << 32;
    const auto byte = [AData](qsizetype AIndex) {
        return quint64(static_cast<unsigned char>(AData[AIndex]));
    };
    return byte(0) | byte(ACount / 2) << 8 | byte(ACount - 1) << 16;
}

// The hash of ALength bytes with their ASCII letters folded, eight bytes to a word: the last word
// overlaps the one before it, or is a short word for fewer than eight bytes. The words go
// alternately into two chains of multiplications, which the processor overlaps. ANonAscii tells
// whether a byte is beyond ASCII (the hash is then of no use).
quint64 AsciiSegmentHash(const char* AData, qsizetype ALength, bool& ANonAscii) {
    constexpr quint64 evenFactor = 0xbf58476d1ce4e5b9ULL;
    constexpr quint64 oddFactor = 0x94d049bb133111ebULL;
    quint64 even = SegmentSeed;
    quint64 odd = ~SegmentSeed;
    quint64 all = 0;
    const auto add = [&all](quint64& AChain, quint64 AWord, quint64 AFactor) {
        all |= AWord;
        AChain = (AChain ^ FoldAsciiBytes(AWord)) * AFactor;
    };
    qsizetype i = 0;
    for (; i + 16 <= ALength; i += 16) {
        add(even, Load64(AData + i), evenFactor);
        add(odd, Load64(AData + i + 8), oddFactor);
    }
    if (i + 8 <= ALength) {
        add(even, Load64(AData + i), evenFactor);
        i += 8;
    }
    if (i < ALength)
        add(odd, ALength >= 8 ? Load64(AData + ALength - 8) : ShortWord(AData, ALength), oddFactor);
    ANonAscii = (all & NonAsciiBits) != 0;
    return Mix(even ^ std::rotl(odd, 32), quint64(ALength));
}

// Whether ALength bytes are all ASCII.
inline bool IsAscii(const char* AData, qsizetype ALength) {
    quint64 all = 0;
    qsizetype i = 0;
    for (; i + 8 <= ALength; i += 8)
        all |= Load64(AData + i);
    if (i < ALength)
        all |= ALength >= 8 ? Load64(AData + ALength - 8) : ShortWord(AData, ALength);
    return (all & NonAsciiBits) == 0;
}

// Copies the units of AText to ABytes; false when one is beyond ASCII.
inline bool NarrowAscii(QStringView AText, char* ABytes) {
    char16_t all = 0;
    const char16_t* units = AText.utf16();
    for (qsizetype i = 0; i < AText.size(); ++i) {
        all |= units[i];
        ABytes[i] = static_cast<char>(units[i]);
    }
    return all < 0x80;
}

// The hash of a case-folded segment: the ASCII hash when folding left nothing beyond ASCII (as
// the Kelvin sign folds to "k"), else a hash of its UTF-16 units.
quint64 FoldedSegmentHash(const QString& AFolded) {
    QVarLengthArray<char, 128> bytes(AFolded.size());
    bool nonAscii = !NarrowAscii(AFolded, bytes.data());
    if (!nonAscii)
        return AsciiSegmentHash(bytes.constData(), bytes.size(), nonAscii);
    quint64 hash = ~PathSeed;
    for (const QChar unit : AFolded)
        hash = Mix(hash, unit.unicode());
    return Mix(hash, quint64(AFolded.size()));
}

// The hash of a segment given as UTF-16 text.
quint64 SegmentHash(QStringView ASegment) {
    QVarLengthArray<char, 128> bytes(ASegment.size());
    bool nonAscii = !NarrowAscii(ASegment, bytes.data());
    const quint64 hash = nonAscii ? 0 : AsciiSegmentHash(bytes.constData(), bytes.size(), nonAscii);
    return nonAscii ? FoldedSegmentHash(ASegment.toString().toCaseFolded()) : hash;
}

// The hash of an element name (UTF-8, ALength bytes) as a segment; AAscii tells whether the name
// is all ASCII.
quint64 NameHash(const char* AName, qsizetype ALength, bool& AAscii) {
    bool nonAscii;
    const quint64 hash = AsciiSegmentHash(AName, ALength, nonAscii);
    AAscii = !nonAscii;
    return AAscii ? hash : FoldedSegmentHash(QString::fromUtf8(AName, ALength).toCaseFolded());
}

quint64 NameHash(const char* AName) {
    bool ascii;
    return NameHash(AName, static_cast<qsizetype>(std::strlen(AName)), ascii);
}

// The hash of a child's path from its parent's path hash (PathSeed for the root).
inline quint64 ChildHash(quint64 AParentHash, const char* AName) {
    return Mix(AParentHash, NameHash(AName));
}

// The hashes of a path and of the paths of its parent and grandparent (PathSeed for the root);
// Depth counts the segments.
struct TPathHashes {
    quint64 Path = PathSeed;
    quint64 Parent = PathSeed;
    quint64 GrandParent = PathSeed;
    int Depth = 0;
};

TPathHashes PathHashes(QStringView APath) {
    TPathHashes hashes;
    for (qsizetype start = 0;;) {
        const qsizetype separator = APath.indexOf(u'/', start);
        const qsizetype end = separator < 0 ? APath.size() : separator;
        hashes.GrandParent = hashes.Parent;
        hashes.Parent = hashes.Path;
        hashes.Path = Mix(hashes.Path, SegmentHash(APath.sliced(start, end - start)));
        ++hashes.Depth;
        if (separator < 0)
            return hashes;
        start = separator + 1;
    }
}

quint64 PathHash(QStringView APath) {
    return PathHashes(APath).Path;
}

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

// Whether APath, from AStart up to the next "/" or its end, is the non-ASCII name AName without
// regard to case; AEnd becomes the end of that segment.
bool MatchesNonAsciiName(QStringView APath, qsizetype AStart, const char* AName, qsizetype& AEnd) {
    const qsizetype separator = APath.indexOf(u'/', AStart);
    AEnd = separator < 0 ? APath.size() : separator;
    return APath.sliced(AStart, AEnd - AStart)
               .compare(QString::fromUtf8(AName), Qt::CaseInsensitive) == 0;
}

// MatchesName unit by unit, for names and paths beyond ASCII.
bool MatchesNameByUnits(QStringView APath, qsizetype& APos, const char* AName) {
    const qsizetype start = APos;
    qsizetype pos = start;
    for (const char* p = AName; *p; ++p, ++pos) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x80)
            return MatchesNonAsciiName(APath, start, AName, APos);
        if (pos == APath.size())
            return false;
        const char16_t unit = APath[pos].unicode();
        const char16_t folded =
            unit < 0x80 ? AsciiFold[unit] : QChar(unit).toCaseFolded().unicode();
        if (folded != AsciiFold[byte])
            return false;
    }
    APos = pos;
    return true;
}

// Four UTF-16 units, each below 0x100, as four bytes in the order in which they stand (the
// lanes of the word keep the units' order whatever the byte order, and so do the bytes made of
// them); AWide collects the units' bits.
inline quint64 NarrowFour(const char16_t* AUnits, quint64& AWide) {
    quint64 word;
    std::memcpy(&word, AUnits, sizeof(word));
    AWide |= word;
    word = (word | word >> 8) & 0x0000ffff0000ffffULL;
    return (word | word >> 16) & 0xffffffffULL;
}

// Eight UTF-16 units as eight bytes in the order in which they stand, like Load64 of bytes;
// AWide collects the units' bits, so that units beyond ASCII show.
inline quint64 NarrowEight(const char16_t* AUnits, quint64& AWide) {
    const quint64 first = NarrowFour(AUnits, AWide);
    const quint64 second = NarrowFour(AUnits + 4, AWide);
    if constexpr (std::endian::native == std::endian::big)
        return first << 32 | second;
    return first | second << 32;
}

// ShortWord of one to seven UTF-16 units taken as bytes.
inline quint64 NarrowShortWord(const char16_t* AUnits, qsizetype ACount, quint64& AWide) {
    if (ACount >= 4)
        return NarrowFour(AUnits, AWide) | NarrowFour(AUnits + ACount - 4, AWide) << 32;
    const auto unit = [&](qsizetype AIndex) {
        AWide |= AUnits[AIndex];
        return quint64(AUnits[AIndex] & 0xff);
    };
    return unit(0) | unit(ACount / 2) << 8 | unit(ACount - 1) << 16;
}

// Whether APath continues at APos with the element name AName (compared without regard to
// case); APos then moves past it. AName has ALength bytes. ASCII is compared eight characters
// at a time.
bool MatchesName(QStringView APath, qsizetype& APos, const char* AName, qsizetype ALength) {
    if (APos + ALength > APath.size())
        return MatchesNameByUnits(APath, APos, AName);
    const char16_t* units = APath.utf16() + APos;
    quint64 nameBits = 0;
    quint64 pathBits = 0;
    quint64 differences = 0;
    qsizetype i = 0;
    for (; i + 8 <= ALength; i += 8) {
        const quint64 name = Load64(AName + i);
        nameBits |= name;
        differences |= FoldAsciiBytes(name) ^ FoldAsciiBytes(NarrowEight(units + i, pathBits));
    }
    if (i < ALength) {
        // The last eight again, overlapping, or a short word of both.
        const quint64 name = ALength >= 8 ? Load64(AName + ALength - 8) : ShortWord(AName, ALength);
        const quint64 path = ALength >= 8 ? NarrowEight(units + ALength - 8, pathBits)
                                          : NarrowShortWord(units, ALength, pathBits);
        nameBits |= name;
        differences |= FoldAsciiBytes(name) ^ FoldAsciiBytes(path);
    }
    if ((nameBits & NonAsciiBits) || (pathBits & 0xff80ff80ff80ff80ULL))
        return MatchesNameByUnits(APath, APos, AName);
    if (differences)
        return false;
    APos += ALength;
    return true;
}

bool MatchesName(QStringView APath, qsizetype& APos, const char* AName) {
    return MatchesName(APath, APos, AName, static_cast<qsizetype>(std::strlen(AName)));
}

// ---------------------------------------------------------------------------------------------
// Documents

// The node a handle points to, read without a call: every xml_node operation, even a test for
// null or a comparison, is a call into the library, and the walks below test many nodes. The
// handle keeps the pointer in its protected member _root.
struct TNodeAccess : pugi::xml_node {
    static pugi::xml_node_struct* Raw(const pugi::xml_node& ANode) {
        return ANode.*(&TNodeAccess::_root);
    }
};

inline pugi::xml_node_struct* Raw(const pugi::xml_node& ANode) {
    return TNodeAccess::Raw(ANode);
}

bool IsTextType(pugi::xml_node_type AType) {
    return AType == pugi::node_pcdata || AType == pugi::node_cdata;
}

// UTF-8 text being put together; it lives on the stack while it is short.
using TUtf8Text = QVarLengthArray<char, 256>;

void AppendUtf8(TUtf8Text& AText, const char* AValue) {
    AText.append(AValue, static_cast<qsizetype>(std::strlen(AValue)));
}

// Appends all text below AElement, in document order, as UTF-8 (comments and processing
// instructions are not text).
void AppendElementText(const pugi::xml_node& AElement, TUtf8Text& AText) {
    const pugi::xml_node_struct* element = Raw(AElement);
    for (pugi::xml_node node = AElement.first_child(); Raw(node);) {
        const pugi::xml_node_type type = node.type();
        if (IsTextType(type))
            AppendUtf8(AText, node.value());
        else if (type == pugi::node_element) {
            if (const pugi::xml_node child = node.first_child(); Raw(child)) {
                node = child;
                continue;
            }
        }
        pugi::xml_node next = node.next_sibling();
        while (!Raw(next)) {
            node = node.parent();
            if (Raw(node) == element)
                return;
            next = node.next_sibling();
        }
        node = next;
    }
}

// Text from UTF-8 that keeps a leading U+FEFF: it belongs to the value (QString::fromUtf8 would
// drop it as a byte-order mark).
QString TextFromUtf8(QByteArrayView AUtf8) {
    // Settings are mostly ASCII, which reads the same as Latin-1 and needs no UTF-8 decoder.
    if (IsAscii(AUtf8.data(), AUtf8.size()))
        return QString::fromLatin1(AUtf8);
    if (!AUtf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(AUtf8);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(AUtf8);
}

QString ElementText(const pugi::xml_node& AElement) {
    const pugi::xml_node first = AElement.first_child();
    if (!Raw(first))
        return QString();
    if (IsTextType(first.type()) && !Raw(first.next_sibling()))
        return TextFromUtf8(first.value());
    TUtf8Text text;
    AppendElementText(AElement, text);
    return TextFromUtf8(QByteArrayView(text.constData(), text.size()));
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

// Whether pugixml reads AContent as UTF-8 as it stands: it begins with a tag other than a
// declaration, so it has no byte-order mark, no UTF-16 or UTF-32 pattern and no declaration that
// names another encoding.
bool IsPlainUtf8Document(const QByteArray& AContent) {
    return AContent.size() >= 4 && AContent[0] == '<' && AContent[1] != '?' && AContent[1] != '\0';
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

} // namespace

// ---------------------------------------------------------------------------------------------
// TXMLPathIndex

namespace {

// Changes of any index that may leave entries pointing to freed elements draw a new generation
// from here, unique in the process.
std::atomic<quint64> NextGeneration{1};

// An element child with an ASCII name, and the hash of its path.
struct TKnownChild {
    pugi::xml_node_struct* Node;
    const char* Name;
    qsizetype Length;
    quint64 Hash;
};

// The parent element of the last lookup on this thread that found an element by its name path:
// the path text up to it (ending with the delimiter), the hashes of its path and of its parent's,
// the element, and its first children. Settings are read key after key below one item: the next
// lookup with the same text before its last segment needs to compare only that segment, mostly
// with the name of a known child, whose hash is known and whose slot was fetched into the cache
// when the parent was remembered. Valid while its index has the same generation, so that the
// elements cannot have been freed.
struct TParentMemo {
    const TXMLPathIndex* Index = nullptr;
    quint64 Generation = 0;
    QVarLengthArray<char16_t, 96> Prefix;
    quint64 ParentHash = PathSeed;
    quint64 GrandParentHash = PathSeed;
    pugi::xml_node_struct* Parent = nullptr;
    QVarLengthArray<TKnownChild, 16> Children;
    // The length of Prefix without the parent's own segment: the text up to the grandparent.
    qsizetype GrandPrefixLength = 0;
    // The parent's next sibling element, if its name is ASCII, with the hash of its path: the
    // parent of the next item's keys.
    TKnownChild NextParent{};

    // Whether APath is the remembered text followed by one more segment.
    bool Holds(const TXMLPathIndex* AIndex, quint64 AGeneration, QStringView APath) const {
        if (Index != AIndex || Generation != AGeneration || APath.size() <= Prefix.size() ||
            std::memcmp(Prefix.constData(), APath.utf16(),
                        static_cast<size_t>(Prefix.size()) * sizeof(char16_t)) != 0)
            return false;
        for (const QChar unit : APath.sliced(Prefix.size()))
            if (unit == u'/')
                return false;
        return true;
    }

    // The length of the path text up to NextParent when APath is that text followed by one more
    // segment, else 0.
    qsizetype NextPrefixLength(const TXMLPathIndex* AIndex, quint64 AGeneration,
                               QStringView APath) const {
        if (Index != AIndex || Generation != AGeneration || !NextParent.Node ||
            APath.size() <= GrandPrefixLength + NextParent.Length + 1 ||
            std::memcmp(Prefix.constData(), APath.utf16(),
                        static_cast<size_t>(GrandPrefixLength) * sizeof(char16_t)) != 0)
            return 0;
        qsizetype end = GrandPrefixLength;
        if (!MatchesName(APath, end, NextParent.Name, NextParent.Length) || APath[end] != u'/')
            return 0;
        for (const QChar unit : APath.sliced(end + 1))
            if (unit == u'/')
                return 0;
        return end + 1;
    }

    // The known child that the last segment of APath names, if any.
    const TKnownChild* KnownChild(QStringView APath) const {
        const qsizetype leafLength = APath.size() - Prefix.size();
        for (const TKnownChild& child : Children) {
            qsizetype end = Prefix.size();
            if (child.Length == leafLength && MatchesName(APath, end, child.Name, child.Length))
                return &child;
        }
        return nullptr;
    }
};

thread_local TParentMemo ParentMemo;

} // namespace

TXMLPathIndex::TXMLPathIndex()
    : FGeneration(NextGeneration.fetch_add(1, std::memory_order_relaxed)) {
    Resize(0);
}

void TXMLPathIndex::Rebuild(pugi::xml_node ARoot) {
    FGeneration = NextGeneration.fetch_add(1, std::memory_order_relaxed);
    FExplicitKeys.clear();
    FCount = 0;
    FRemoved = 0;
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
    std::vector<quint64> pathHashes{PathSeed};
    const TNode root = Raw(ARoot);
    pugi::xml_node node = ARoot.first_child();
    while (Raw(node)) {
        if (node.type() == pugi::node_element) {
            const quint64 hash = ChildHash(pathHashes.back(), node.name());
            entries.push_back({hash, Raw(node)});
            if (const pugi::xml_node child = node.first_child(); Raw(child)) {
                pathHashes.push_back(hash);
                node = child;
                continue;
            }
        }
        pugi::xml_node next = node.next_sibling();
        while (!Raw(next)) {
            node = node.parent();
            if (Raw(node) == root)
                return entries;
            pathHashes.pop_back();
            next = node.next_sibling();
        }
        node = next;
    }
    return entries;
}

void TXMLPathIndex::Add(QStringView APath, pugi::xml_node AElement) {
    const quint64 hash = PathHash(APath);
    if (!NamePathEquals(AElement, APath))
        FExplicitKeys.insert(AElement.internal_object(), {hash, APath.toString()});
    Insert(hash, AElement.internal_object());
}

void TXMLPathIndex::RemoveSubtree(pugi::xml_node AElement) {
    FGeneration = NextGeneration.fetch_add(1, std::memory_order_relaxed);
    std::vector<quint64> pathHashes{NamePathHash(AElement)};
    pugi::xml_node node = AElement;
    while (true) {
        if (node.type() == pugi::node_element) {
            if (node != AElement)
                pathHashes.push_back(ChildHash(pathHashes.back(), node.name()));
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
    if (!FExplicitKeys.isEmpty())
        return FindAmongExplicitKeys(APath);
    const TParentMemo& memo = ParentMemo;
    if (memo.Holds(this, FGeneration, APath))
        return FindBelowRememberedParent(APath);
    if (const qsizetype prefixLength = memo.NextPrefixLength(this, FGeneration, APath)) {
        // The next item: its parent and the hash of its path are known.
        RememberParent(APath.first(prefixLength), memo.NextParent.Hash, memo.GrandParentHash,
                       pugi::xml_node(memo.NextParent.Node));
        return FindBelowRememberedParent(APath);
    }
    const TPathHashes hashes = PathHashes(APath);
    const pugi::xml_node found(FirstMatch(hashes.Path, [&](TNode ACandidate) {
        return NamePathEquals(pugi::xml_node(ACandidate), APath);
    }));
    const qsizetype leafStart = APath.lastIndexOf(u'/') + 1;
    if (Raw(found) && leafStart > 0)
        RememberParent(APath.first(leafStart), hashes.Parent, hashes.GrandParent, found.parent());
    return found;
}

// Find for a path below the parent that this thread remembers.
pugi::xml_node TXMLPathIndex::FindBelowRememberedParent(QStringView APath) const {
    const TParentMemo& memo = ParentMemo;
    const qsizetype leafStart = memo.Prefix.size();
    const TKnownChild* known = memo.KnownChild(APath);
    const quint64 hash =
        known ? known->Hash : Mix(memo.ParentHash, SegmentHash(APath.sliced(leafStart)));
    return pugi::xml_node(FirstMatch(hash, [&](TNode ACandidate) {
        if (known && ACandidate == known->Node)
            return true;
        const pugi::xml_node candidate(ACandidate);
        if (Raw(candidate.parent()) != memo.Parent)
            return NamePathEquals(candidate, APath);
        qsizetype end = leafStart;
        return MatchesName(APath, end, candidate.name()) && end == APath.size();
    }));
}

pugi::xml_node TXMLPathIndex::FindAmongExplicitKeys(QStringView APath) const {
    return pugi::xml_node(FirstMatch(PathHash(APath), [&](TNode ACandidate) {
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
    return pugi::xml_node(FirstMatch(PathHash(APath), [&](TNode ACandidate) {
        const pugi::xml_node node(ACandidate);
        return node.parent() == AParent && std::strcmp(node.name(), AName) == 0;
    }));
}

namespace {

// The first element among ANode and the next few siblings after it, or a null node. Only a few:
// it serves a guess, which must stay cheap.
pugi::xml_node NearElementFrom(pugi::xml_node ANode) {
    for (int step = 0; Raw(ANode) && step < 4; ++step, ANode = ANode.next_sibling())
        if (ANode.type() == pugi::node_element)
            return ANode;
    return pugi::xml_node();
}

} // namespace

// Remembers AParent (reached by the path text APrefix, which ends with the delimiter) for the
// lookups that follow on this thread, with its first children. The slots of those children and
// of the first child of the parent's next sibling (the next item's first key, as settings are
// read back in the order in which they were written) are fetched into the cache meanwhile.
void TXMLPathIndex::RememberParent(QStringView APrefix, quint64 AParentHash,
                                   quint64 AGrandParentHash, pugi::xml_node AParent) const {
    TParentMemo& memo = ParentMemo;
    memo.Index = this;
    memo.Generation = FGeneration;
    memo.Prefix.resize(APrefix.size());
    std::memcpy(memo.Prefix.data(), APrefix.utf16(),
                static_cast<size_t>(APrefix.size()) * sizeof(char16_t));
    memo.ParentHash = AParentHash;
    memo.GrandParentHash = AGrandParentHash;
    memo.Parent = Raw(AParent);
    memo.Children.clear();
    constexpr int nodesToVisit = 32;
    pugi::xml_node child = AParent.first_child();
    for (int visited = 0;
         Raw(child) && visited < nodesToVisit && memo.Children.size() < memo.Children.capacity();
         ++visited, child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const char* name = child.name();
        const auto length = static_cast<qsizetype>(std::strlen(name));
        bool ascii;
        const quint64 hash = Mix(AParentHash, NameHash(name, length, ascii));
        if (!ascii)
            continue;
        memo.Children.append({Raw(child), name, length, hash});
        __builtin_prefetch(&FSlots[SlotOf(hash)]);
    }
    const qsizetype parentSeparator =
        APrefix.size() >= 2 ? APrefix.lastIndexOf(u'/', APrefix.size() - 2) : -1;
    memo.GrandPrefixLength = parentSeparator + 1;
    memo.NextParent = {};
    const pugi::xml_node parentNext = NearElementFrom(AParent.next_sibling());
    if (!Raw(parentNext))
        return;
    const char* name = parentNext.name();
    const auto length = static_cast<qsizetype>(std::strlen(name));
    bool ascii;
    const quint64 hash = Mix(AGrandParentHash, NameHash(name, length, ascii));
    if (ascii)
        memo.NextParent = {Raw(parentNext), name, length, hash};
    if (const pugi::xml_node nextChild = NearElementFrom(parentNext.first_child()); Raw(nextChild))
        __builtin_prefetch(&FSlots[SlotOf(ChildHash(hash, nextChild.name()))]);
}

qsizetype TXMLPathIndex::SlotOf(quint64 AHash) const {
    // Fibonacci hashing spreads the hash over the table whatever its low bits look like.
    const int bits = std::countr_zero(FSlots.size());
    return static_cast<qsizetype>((AHash * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

template <class TAccept>
TXMLPathIndex::TNode TXMLPathIndex::FirstMatch(quint64 AHash, TAccept&& AAccept) const {
    const qsizetype mask = static_cast<qsizetype>(FSlots.size()) - 1;
    for (qsizetype i = SlotOf(AHash);; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[i];
        if (slot.Node) {
            if (slot.Hash == AHash && AAccept(slot.Node))
                return slot.Node;
        } else if (slot.Hash == FreeMark)
            return nullptr;
    }
}

void TXMLPathIndex::Insert(quint64 AHash, TNode ANode) {
    // Removed entries keep their slots until a resize; it leaves room for half as many entries
    // again, so that adding and removing in turn does not resize at every step.
    if ((FCount + FRemoved + 1) * 2 > static_cast<qsizetype>(FSlots.size()))
        Resize(FCount + FCount / 2 + 1);
    const qsizetype mask = static_cast<qsizetype>(FSlots.size()) - 1;
    qsizetype i = SlotOf(AHash);
    while (FSlots[i].Node || FSlots[i].Hash == RemovedMark)
        i = (i + 1) & mask;
    FSlots[i] = {AHash, ANode};
    ++FCount;
}

void TXMLPathIndex::Erase(quint64 AHash, TNode ANode) {
    const qsizetype mask = static_cast<qsizetype>(FSlots.size()) - 1;
    for (qsizetype i = SlotOf(AHash);; i = (i + 1) & mask) {
        TSlot& slot = FSlots[i];
        if (slot.Node == ANode) {
            slot = {RemovedMark, nullptr};
            --FCount;
            ++FRemoved;
            return;
        }
        if (!slot.Node && slot.Hash == FreeMark)
            return;
    }
}

void TXMLPathIndex::Resize(qsizetype AEntries) {
    const size_t size = std::bit_ceil(static_cast<size_t>(std::max<qsizetype>(AEntries, 8)) * 2);
    std::vector<TSlot> previous(size);
    previous.swap(FSlots);
    FRemoved = 0;
    if (previous.empty())
        return;
    // The entries move in probing order, so that the entries of one hash keep their order: the
    // walk starts at a free slot (the table is at most half full), where no probe sequence
    // runs through, and goes round once.
    const size_t previousMask = previous.size() - 1;
    size_t start = 0;
    while (previous[start].Node || previous[start].Hash != FreeMark)
        ++start;
    const qsizetype mask = static_cast<qsizetype>(size) - 1;
    for (size_t k = 1; k <= previous.size(); ++k) {
        const TSlot& slot = previous[(start + k) & previousMask];
        if (!slot.Node)
            continue;
        qsizetype i = SlotOf(slot.Hash);
        while (FSlots[i].Node)
            i = (i + 1) & mask;
        FSlots[i] = slot;
    }
}

quint64 TXMLPathIndex::NamePathHash(pugi::xml_node AElement) const {
    QVarLengthArray<const char*, 16> names;
    for (pugi::xml_node node = AElement; node && node != FRoot; node = node.parent())
        names.append(node.name());
    quint64 hash = PathSeed;
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        hash = ChildHash(hash, names[i]);
    return hash;
}

// Compares from the root down, so that each name is read once and ends at its terminating zero.
bool TXMLPathIndex::NamePathEquals(pugi::xml_node AElement, QStringView APath) const {
    QVarLengthArray<const char*, 16> names;
    const TNode root = Raw(FRoot);
    for (pugi::xml_node node = AElement; Raw(node) != root; node = node.parent()) {
        if (!Raw(node))
            return false;
        names.append(node.name());
    }
    qsizetype pos = 0;
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        if (!MatchesName(APath, pos, names[i]))
            return false;
        if (i > 0) {
            if (pos == APath.size() || APath[pos] != u'/')
                return false;
            ++pos;
        }
    }
    return !names.isEmpty() && pos == APath.size();
}

// ---------------------------------------------------------------------------------------------
// TXMLStoreLock

namespace {

// A shared store lock held by this thread, and how often the thread took it.
struct TSharedHold {
    const TXMLStoreLock* Lock;
    int Depth;
};

// The shared store locks this thread holds. A reader that reads again is counted here instead of
// taking the lock again, where it would queue behind a waiting writer that waits for it. A thread
// rarely holds more than one: the first few are kept in place, further ones in a list.
struct TSharedHolds {
    static constexpr int InPlace = 4;
    TSharedHold First[InPlace];
    int Count;
    std::vector<TSharedHold>* More;

    TSharedHold* Find(const TXMLStoreLock* ALock) {
        for (int i = 0; i < std::min(Count, InPlace); ++i)
            if (First[i].Lock == ALock)
                return &First[i];
        if (More)
            for (TSharedHold& hold : *More)
                if (hold.Lock == ALock)
                    return &hold;
        return nullptr;
    }
    void Add(const TXMLStoreLock* ALock) {
        if (Count < InPlace)
            First[Count] = {ALock, 1};
        else {
            if (!More)
                More = new std::vector<TSharedHold>;
            More->push_back({ALock, 1});
        }
        ++Count;
    }
    // Drops AHold, a hold that Find returned.
    void Remove(TSharedHold* AHold) {
        TSharedHold& last = Count > InPlace ? More->back() : First[Count - 1];
        *AHold = last;
        if (Count > InPlace)
            More->pop_back();
        if (--Count == InPlace) {
            delete More;
            More = nullptr;
        }
    }
};

// Zero-initialised and trivially destructible, so that reaching it costs no initialisation check.
thread_local TSharedHolds SharedHolds;

} // namespace

bool TXMLStoreLock::HeldExclusivelyByThisThread() const {
    return FWriter.load(std::memory_order_relaxed) == QThread::currentThreadId();
}

void TXMLStoreLock::LockShared() const {
    // The writer reads under its exclusive lock.
    if (HeldExclusivelyByThisThread()) {
        LockExclusive();
        return;
    }
    if (TSharedHold* hold = SharedHolds.Find(this)) {
        ++hold->Depth;
        return;
    }
    FLock.lock_shared();
    SharedHolds.Add(this);
}

void TXMLStoreLock::UnlockShared() const {
    if (HeldExclusivelyByThisThread()) {
        UnlockExclusive();
        return;
    }
    TSharedHold* hold = SharedHolds.Find(this);
    VIGILON_ASSERT(hold,
                   QStringLiteral("Shared store lock released by a thread that does not hold it"));
    if (--hold->Depth == 0) {
        SharedHolds.Remove(hold);
        FLock.unlock_shared();
    }
}

void TXMLStoreLock::LockExclusive() const {
    if (HeldExclusivelyByThisThread()) {
        ++FWriteDepth;
        return;
    }
    FLock.lock();
    FWriteDepth = 1;
    FWriter.store(QThread::currentThreadId(), std::memory_order_relaxed);
}

void TXMLStoreLock::UnlockExclusive() const {
    if (--FWriteDepth == 0) {
        FWriter.store(nullptr, std::memory_order_relaxed);
        FLock.unlock();
    }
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

void TCustomXMLOptions::ReadDocument(QByteArray AContent) {
    XMLDoc.reset();
    FDocumentBuffer.clear();
    pugi::xml_parse_result result;
    if (IsPlainUtf8Document(AContent)) {
        // Parsed in place, without a copy: the document's texts point into the buffer, which is
        // kept with it (and is its own: data() detaches it). The buffer's terminating zero is
        // parsed too, as it ends the copy that pugixml would make.
        FDocumentBuffer = std::move(AContent);
        result = XMLDoc.load_buffer_inplace(FDocumentBuffer.data(),
                                            static_cast<size_t>(FDocumentBuffer.size()) + 1,
                                            ParseFlags, pugi::encoding_utf8);
    } else
        result = XMLDoc.load_buffer(AContent.constData(), static_cast<size_t>(AContent.size()),
                                    ParseFlags);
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
    // A document read as Latin-1 goes back in Latin-1 even when its declaration is malformed:
    // the reader found that encoding in the declaration's text, which is written back as it was.
    if (FReadEncoding == pugi::encoding_latin1 ||
        (HasEncodingDeclaration(XMLDoc) && FReadEncoding != pugi::encoding_utf8)) {
        encoding = FReadEncoding;
        // Multi-byte encodings other than UTF-8 are recognised by their byte-order mark.
        if (encoding != pugi::encoding_latin1)
            flags |= pugi::format_write_bom;
    }
    TByteArrayWriter writer;
    if (encoding == pugi::encoding_latin1) {
        // Latin-1 has no form for a character above U+00FF and would write it as "?": such a
        // document is written in UTF-8 and declared so instead.
        XMLDoc.save(writer, "", FormatFlags, pugi::encoding_utf8);
        if (!FitsLatin1(writer.FBytes))
            return DeclaredAsUtf8(XMLDoc);
        writer.FBytes.clear();
    }
    XMLDoc.save(writer, "", flags, encoding);
    return std::move(writer.FBytes);
}

void TCustomXMLOptions::ResetDocument() {
    XMLDoc.reset();
    FDocumentBuffer.clear();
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
    // Counted first, so that a long list is not copied as it grows.
    qsizetype count = 0;
    for (const pugi::xml_node child : element.children())
        count += child.type() == pugi::node_element;
    QStringList lines;
    lines.reserve(count);
    TUtf8Text line;
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element) {
            line.clear();
            AppendUtf8(line, child.name());
            line.append('=');
            AppendElementText(child, line);
            const QByteArrayView text(line.constData(), line.size());
            lines.append(IsAscii(text.data(), text.size()) ? QString::fromLatin1(text)
                                                           : QString::fromUtf8(text));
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
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(
            QStringLiteral("Cannot read file \"%1\": %2").arg(FFileName, file.errorString()));
    TExclusiveGuard guard(*this);
    ReadDocument(std::move(content));
    FModified = false;
}

void TXMLOptions::Save() {
    TExclusiveGuard guard(*this);
    // The file holds passwords: only its owner may read it.
    SaveFileAtomically(FFileName, WriteDocument(),
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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
    QByteArray content = AStream.readAll();
    TExclusiveGuard guard(*this);
    ReadDocument(std::move(content));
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

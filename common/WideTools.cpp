/*
 * Converts between bytes, upper-case hexadecimal text and UTF-8, percent-decodes URL text, and
 * implements the 1-based UTF-16 string objects with their shared empty constant. The hex encoders
 * share HexDigitOf and HexDigitValue, and the decoders go through DecodeHexPairs, so every
 * decoding path fails the same way. The string objects keep their units in a zero-terminated
 * buffer. The constant variant fills that buffer only through the non-virtual StoreUnits. The
 * start-up self-check calls each encoder through a TSelfCheckEncoders table, so other
 * implementations can be checked against the same round trips.
 */
#include "common/WideTools.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Hexadecimal and byte encoders

char HexDigitOf(int AValue) {
    if (AValue < 0 || AValue > 15)
        throw Exception(FormatText("Failed to make HEX from %d", AValue));
    // AValue is already known to be 0..15 here, so the index stays inside the sixteen digits.
    return "0123456789ABCDEF"[AValue];
}

int HexDigitValue(QChar AChar) {
    const int code = AChar.unicode();
    // Digits map by subtracting '0' (48) and letters by subtracting 55, so 'F' (70) gives 15 and
    // '7' (55) gives 7, while lower-case 'f' (102) gives 47 and raises.
    const int value = code > '9' ? code - 55 : code - 48;
    if (value < 0 || value > 15)
        throw Exception(FormatText("Failed to extract HEX from %s. Extracted: %d", AChar, value));
    return value;
}

quint8 HexPairToByte(QChar AHigh, QChar ALow) {
    // The high digit is weighted by 16, so '4' and '1' give 65.
    return static_cast<quint8>(16 * HexDigitValue(AHigh) + HexDigitValue(ALow));
}

namespace {

// An empty text counts as hex-like and decodes to no bytes; letters G to Z also pass here but
// raise later in HexDigitValue.
bool IsHexLike(const QByteArray& AText) {
    return std::all_of(AText.begin(), AText.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// One byte per pair of digits; an odd last digit is ignored.
QByteArray DecodeHexPairs(const QByteArray& AHex) {
    QByteArray bytes(AHex.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(
            HexPairToByte(QLatin1Char(AHex[2 * i]), QLatin1Char(AHex[2 * i + 1])));
    return bytes;
}

} // namespace

QByteArray MemToHex(const void* AData, qsizetype ASize) {
    const auto* bytes = static_cast<const quint8*>(AData);
    QByteArray hex(2 * ASize, Qt::Uninitialized);
    for (qsizetype i = 0; i < ASize; ++i) {
        // The high nibble goes first, so byte 0xA7 becomes "A7".
        hex[2 * i] = HexDigitOf(bytes[i] >> 4);
        hex[2 * i + 1] = HexDigitOf(bytes[i] & 0x0F);
    }
    return hex;
}

void HexToMem(const QByteArray& AHex, void* AData, qsizetype ASize) {
    // Because the size is halved and rounded down, a text with one extra odd digit still passes,
    // and that digit is ignored.
    CheckFmt(AHex.size() / 2 == ASize, "Wrong memory size: Awaiting %d but found %d in string %s",
             ASize, AHex.size() / 2, AHex);
    // Decoded in full first, so that a bad digit leaves the block untouched.
    const QByteArray bytes = DecodeHexPairs(AHex);
    // The copy is skipped for zero bytes, so AData is never touched then.
    if (ASize > 0)
        std::memcpy(AData, bytes.constData(), ASize);
}

QByteArray AnsiToHex(const QByteArray& AText) {
    return MemToHex(AText.constData(), AText.size());
}

QByteArray HexToAnsi(const QByteArray& AHex) {
    return IsHexLike(AHex) ? DecodeHexPairs(AHex) : AHex;
}

QString StringToUTF8Hex(const QString& AText) {
    // The digits are plain ASCII, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(AnsiToHex(StringToUTF8Bytes(AText)));
}

QString UTF8HexToString(const QByteArray& AHex) {
    // A text that is not hex-like is taken as raw UTF-8 bytes rather than rejected.
    return UTF8BytesToString(IsHexLike(AHex) ? DecodeHexPairs(AHex) : AHex);
}

QByteArray StringToUTF8Bytes(const QString& AText) {
    return AText.toUtf8();
}

QString UTF8BytesToString(const QByteArray& ABytes) {
    // A leading U+FEFF is a character of the text here, not a byte-order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(ABytes);
}

quint32 ByteSumPlain(const void* AData, qsizetype ASize) {
    const auto* bytes = static_cast<const quint8*>(AData);
    quint32 sum = 0;
    for (qsizetype i = 0; i < ASize; ++i)
        sum += bytes[i];
    return sum;
}

quint32 ByteSumTuned(const void* AData, qsizetype ASize) {
    const auto* bytes = static_cast<const quint8*>(AData);
    constexpr quint64 everyOtherByte = 0x00FF00FF00FF00FFull;
    // A word adds at most 2 * 255 to each of its four 16-bit lanes, so 128 words fit before the
    // lanes must be folded into the total.
    constexpr qsizetype wordsPerFold = 128;
    quint64 total = 0;
    qsizetype offset = 0;
    // Whole 8-byte words are summed in batches of at most 128; the loop at 122 then adds the 0 to
    // 7 bytes left over one at a time.
    while (ASize - offset >= 8) {
        const qsizetype words = std::min<qsizetype>((ASize - offset) / 8, wordsPerFold);
        quint64 lanes = 0;
        for (qsizetype w = 0; w < words; ++w, offset += 8) {
            quint64 word;
            std::memcpy(&word, bytes + offset, sizeof word); // no alignment needed
            // Each 16-bit lane gets one even-position and one odd-position byte, so a word holding
            // bytes 1 to 8 gives lanes 3, 7, 11 and 15, which fold to 36, the same as adding the
            // bytes one by one.
            lanes += (word & everyOtherByte) + ((word >> 8) & everyOtherByte);
        }
        // Folding adds the four lanes into the 64-bit total; the cast at the end then wraps it to
        // 32 bits as ByteSumPlain does.
        total +=
            (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
    }
    for (; offset < ASize; ++offset)
        total += bytes[offset];
    return static_cast<quint32>(total);
}

// ---------------------------------------------------------------------------------------------
// Percent-decoding

namespace {

// The value of ADigits hexadecimal digits at APos, either case.
uint ParseHexEscape(const QString& AText, qsizetype APos, int ADigits) {
    const QString digits = AText.mid(APos, ADigits);
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    // Every character is checked before toUInt, so only exactly ADigits hexadecimal digits are
    // parsed; an escape cut short at the end of the text fails here as well.
    bool ok = digits.size() == ADigits && std::all_of(digits.begin(), digits.end(), isHexDigit);
    const uint value = ok ? digits.toUInt(&ok, 16) : 0;
    if (!ok)
        throw Exception(FormatText("'%s' is not a valid integer value", digits));
    return value;
}

void AppendUtf8(QByteArray& ABytes, char32_t ACodePoint) {
    // Not through QString::fromUcs4, which drops U+FEFF as a byte-order mark.
    ABytes += QStringView(QChar::fromUcs4(ACodePoint)).toUtf8();
}

} // namespace

QString URLDecode(const QString& AText) {
    QByteArray bytes;
    bytes.reserve(AText.size() * 2 + 2);
    // A high surrogate waiting for its low half from the next "%u" escape.
    char16_t pendingHigh = 0;
    // A high surrogate with no low half right after it becomes U+FFFD, so "%uD83D%u0041" gives
    // U+FFFD then "A".
    const auto flushPending = [&] {
        if (pendingHigh)
            AppendUtf8(bytes, U'\uFFFD');
        pendingHigh = 0;
    };
    qsizetype i = 0;
    while (i < AText.size()) {
        const QChar c = AText[i];
        // A "%" that is the last character skips this branch, and the two-digit parse below then
        // raises.
        if (c == u'%' && i + 1 < AText.size() && (AText[i + 1] == u'u' || AText[i + 1] == u'U')) {
            const auto unit = static_cast<char16_t>(ParseHexEscape(AText, i + 2, 4));
            i += 6;
            // "%uD83D%uDE00" pairs up here into U+1F600, which is four UTF-8 bytes.
            if (QChar::isLowSurrogate(unit) && pendingHigh) {
                AppendUtf8(bytes, QChar::surrogateToUcs4(pendingHigh, unit));
                pendingHigh = 0;
                continue;
            }
            // A second high surrogate, or any other unit, first turns the one still waiting into
            // U+FFFD.
            flushPending();
            if (QChar::isHighSurrogate(unit))
                pendingHigh = unit;
            else
                AppendUtf8(bytes, QChar::isSurrogate(unit) ? U'\uFFFD' : char32_t(unit));
            continue;
        }
        // Any character that is not a "%u" escape ends a pending high surrogate, so "%uD83Dx"
        // gives U+FFFD then "x".
        flushPending();
        if (c == u'%') {
            // Raw bytes from "%XY" escapes are joined as they arrive, so "%D0%B0" forms one
            // two-byte UTF-8 character; literal characters go in as UTF-8 too, so both forms can
            // be mixed.
            bytes += static_cast<char>(ParseHexEscape(AText, i + 1, 2));
            i += 3;
        } else if (c == u'+') {
            bytes += ' ';
            ++i;
        } else if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(c, AText[i + 1]));
            i += 2;
        } else {
            // A lone literal surrogate cannot be written as UTF-8, so it becomes U+FFFD.
            AppendUtf8(bytes, c.isSurrogate() ? U'\uFFFD' : char32_t(c.unicode()));
            ++i;
        }
    }
    flushPending();
    // An escaped zero byte ends the text.
    const qsizetype zero = bytes.indexOf('\0');
    return UTF8BytesToString(zero < 0 ? bytes : bytes.left(zero));
}

// ---------------------------------------------------------------------------------------------
// String objects

namespace {

// A null pointer counts as length 0.
int UnitsUpToZero(const char16_t* ASource) {
    int length = 0;
    if (ASource)
        while (ASource[length] != 0)
            ++length;
    return length;
}

// One mutex serializes Empty, CreateLibraryEmptyValue and ReleaseLibraryEmptyValue around the
// shared pointer.
std::mutex& EmptyValueLock() {
    static std::mutex lock;
    return lock;
}

IUnicodeStringPtr& EmptyValue() {
    static IUnicodeStringPtr value;
    return value;
}

IUnicodeStringPtr NewString(const QString& AText) {
    auto result = std::make_shared<TUnicodeString>();
    result->SetWideString(AText);
    return result;
}

} // namespace

IUnicodeStringPtr TUnicodeString::FromAnsiString(const QByteArray& ASource) {
    return NewString(QString::fromLocal8Bit(ASource));
}

IUnicodeStringPtr TUnicodeString::FromPAnsiChar(const char* ASource) {
    // A null pointer gives the empty string.
    return NewString(ASource ? QString::fromLocal8Bit(ASource) : QString());
}

IUnicodeStringPtr TUnicodeString::FromWideString(const QString& ASource) {
    return NewString(ASource);
}

IUnicodeStringPtr TUnicodeString::FromPWideChar(const char16_t* ASource) {
    auto result = std::make_shared<TUnicodeString>();
    result->SetPWideChar(ASource);
    return result;
}

IUnicodeStringPtr TUnicodeString::FromAnsiStrings(const QList<QByteArray>& ASources) {
    QString joined;
    for (const QByteArray& source : ASources)
        joined += QString::fromLocal8Bit(source);
    return NewString(joined);
}

IUnicodeStringPtr TUnicodeString::FromWideStrings(const QStringList& ASources) {
    return NewString(ASources.join(QString()));
}

IUnicodeStringPtr TUnicodeString::Empty() {
    // The lock covers both the check and the copy, so a release running at the same time cannot
    // reset the pointer between them; the copy returned keeps the constant alive after a release.
    std::lock_guard guard(EmptyValueLock());
    VIGILON_ASSERT(EmptyValue() != nullptr,
                   QStringLiteral("The library empty value is not created"));
    return EmptyValue();
}

void TUnicodeString::StoreUnits(const char16_t* ASource, int ALength) {
    if (ALength <= 0) {
        FBuffer.reset();
        FLength = 0;
        return;
    }
    // make_unique value-initializes the array, so the extra unit is the terminating zero.
    auto buffer = std::make_unique<char16_t[]>(ALength + 1); // zero-filled
    // ASource must hold at least ALength units.
    std::copy(ASource, ASource + ALength, buffer.get());
    FBuffer = std::move(buffer);
    FLength = ALength;
}

QString TUnicodeString::GetWideString() const {
    if (FLength == 0)
        return QString();
    // Reading stops at the first zero unit, so units "a", 0, "b" have a Length of 3 but give "a".
    return QString::fromUtf16(FBuffer.get(), UnitsUpToZero(FBuffer.get()));
}

void TUnicodeString::SetWideString(const QString& ASource) {
    // When the length is unchanged, SetLength keeps the old buffer, and the copy then overwrites
    // all FLength units.
    SetLength(static_cast<int>(ASource.size()));
    std::copy(ASource.utf16(), ASource.utf16() + FLength, FBuffer.get());
}

const char16_t* TUnicodeString::GetPWideChar() const {
    return FLength == 0 ? nullptr : FBuffer.get();
}

void TUnicodeString::SetPWideChar(const char16_t* ASource) {
    // A null ASource gives length 0, so SetLength drops the buffer and nothing is copied.
    const int length = UnitsUpToZero(ASource);
    SetLength(length);
    std::copy(ASource, ASource + length, FBuffer.get());
}

bool TUnicodeString::SameText(const IUnicodeStringPtr& ACompareTo) const {
    // A null ACompareTo is compared as the empty string.
    return LocaleSameText(GetWideString(), ACompareTo ? ACompareTo->GetWideString() : QString());
}

void TUnicodeString::SetLength(int ALength) {
    if (ALength < 0)
        throw Exception(FormatText("Invalid string length %d", ALength));
    // An equal length returns early, so the old content stays.
    if (ALength == FLength)
        return;
    FLength = ALength;
    // Fresh zero units; the terminating zero comes with them.
    FBuffer = ALength > 0 ? std::make_unique<char16_t[]>(ALength + 1) : nullptr;
}

IUnicodeStringPtr TUnicodeString::GetMid(int APos, int ALength) const {
    // Positions are 1-based, so APos of 0 or less raises, while APos past the end only gives an
    // empty result.
    if (APos <= 0)
        throw Exception(
            FormatText("String range is [%d..%d] instead of [%d, %d]", 1, FLength, APos, ALength));
    auto result = std::make_shared<TUnicodeString>();
    if (APos <= FLength && ALength > 0) {
        // The 64-bit sum avoids int overflow when ALength is huge. For "hello", GetMid(2, 10)
        // gives end = min(11, 5) = 5 and stores the 4 units "ello".
        const qint64 end = std::min<qint64>(qint64(APos) - 1 + ALength, FLength);
        result->StoreUnits(FBuffer.get() + APos - 1, static_cast<int>(end - (APos - 1)));
    }
    return result;
}

IUnicodeStringPtr TUnicodeString::GetMid(int APos) const {
    // The length runs to the end, so "hello" at APos 4 asks for 2 units and gives "lo"; an APos
    // past the end makes the length 0 or less and gives empty.
    return GetMid(APos, FLength - APos + 1);
}

IUnicodeStringPtr TUnicodeString::GetLeft(int ALength) const {
    return GetMid(1, ALength);
}

IUnicodeStringPtr TUnicodeString::GetRight(int ALength) const {
    // For "hello", GetRight(3) becomes GetMid(3, 3), which is "llo", and GetRight(9) is capped to
    // GetMid(1, 5).
    const int length = std::min(ALength, FLength);
    if (length <= 0)
        return std::make_shared<TUnicodeString>();
    return GetMid(FLength - length + 1, length);
}

TConstantUnicodeString::TConstantUnicodeString(const QString& AText) {
    // StoreUnits is used because this class's own setters throw.
    StoreUnits(reinterpret_cast<const char16_t*>(AText.utf16()), static_cast<int>(AText.size()));
}

void TConstantUnicodeString::SetWideString(const QString&) {
    throw EUnicodeConstant(QStringLiteral("SetWideString is restricted"));
}

void TConstantUnicodeString::SetPWideChar(const char16_t*) {
    throw EUnicodeConstant(QStringLiteral("SetPWideChar is restricted"));
}

void TConstantUnicodeString::SetLength(int) {
    throw EUnicodeConstant(QStringLiteral("SetLength is restricted"));
}

void CreateLibraryEmptyValue() {
    std::lock_guard guard(EmptyValueLock());
    // A value that already exists is kept, so earlier holders and later callers share the same
    // object.
    if (!EmptyValue())
        EmptyValue() = std::make_shared<TConstantUnicodeString>(QString());
}

void ReleaseLibraryEmptyValue() {
    std::lock_guard guard(EmptyValueLock());
    // Only the shared reference is dropped; results already handed out by Empty() stay valid.
    EmptyValue().reset();
}

// ---------------------------------------------------------------------------------------------
// Start-up self-check

namespace {

constexpr qsizetype SelfCheckBlockSize = 16384;

std::vector<quint8> RandomBlock() {
    // 16384 bytes are filled as 4096 random 32-bit words and then copied out as bytes.
    std::vector<quint32> words(SelfCheckBlockSize / sizeof(quint32));
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    std::vector<quint8> block(SelfCheckBlockSize);
    std::memcpy(block.data(), words.data(), block.size());
    return block;
}

void CheckByteSums(const TSelfCheckEncoders& AEncoders) {
    const std::vector<quint8> block = RandomBlock();
    // An odd length and an unaligned start reach the tuned sum's tail and word loads too.
    const quint32 plain = AEncoders.ByteSumPlain(block.data(), block.size());
    const quint32 tuned = AEncoders.ByteSumTuned(block.data(), block.size());
    // 16380 bytes from offset 1 make 2047 words (15 folds of 128 and one of 127) plus a 4-byte
    // tail, while the full block is exactly 2048 words in 16 folds with no tail.
    const quint32 plainOdd = AEncoders.ByteSumPlain(block.data() + 1, block.size() - 4);
    const quint32 tunedOdd = AEncoders.ByteSumTuned(block.data() + 1, block.size() - 4);
    VIGILON_ASSERT(plain == tuned && plainOdd == tunedOdd,
                   FormatText("ByteSum implementations disagree: %u and %u", plain, tuned));
}

void CheckTextEncoders(const TSelfCheckEncoders& AEncoders) {
    const QByteArray ansi = "Test string !!!";
    VIGILON_ASSERT(AEncoders.HexToAnsi(AEncoders.AnsiToHex(ansi)) == ansi,
                   QStringLiteral("AnsiToHex and HexToAnsi do not round-trip"));
    const QString mixed = QStringLiteral("日本語のテキスト Русский текст Crème brûlée Ærøskøbing");
    // The hex text holds only ASCII digits and letters, so toLocal8Bit gives the same bytes in any
    // locale.
    const QString viaHex =
        AEncoders.UTF8HexToString(AEncoders.StringToUTF8Hex(mixed).toLocal8Bit());
    VIGILON_ASSERT(viaHex == mixed,
                   QStringLiteral("StringToUTF8Hex and UTF8HexToString do not round-trip"));
    VIGILON_ASSERT(AEncoders.UTF8BytesToString(AEncoders.StringToUTF8Bytes(mixed)) == mixed,
                   QStringLiteral("StringToUTF8Bytes and UTF8BytesToString do not round-trip"));
}

void CheckMemoryEncoders(const TSelfCheckEncoders& AEncoders) {
    const std::vector<quint8> block = RandomBlock();
    std::vector<quint8> copy(block.size());
    // The copy starts zeroed, so a HexToMem that writes nothing does not match random data.
    AEncoders.HexToMem(AEncoders.MemToHex(block.data(), block.size()), copy.data(), copy.size());
    VIGILON_ASSERT(copy == block, QStringLiteral("MemToHex and HexToMem do not round-trip"));
}

void CheckURLDecoding(const TSelfCheckEncoders& AEncoders) {
    // The cases cover text with no escapes, escaped UTF-8 bytes forming Cyrillic letters, and
    // literal non-ASCII characters mixed with "%20".
    const struct {
        QString Encoded, Decoded;
    } cases[] = {
        {QStringLiteral("P0P1P2"), QStringLiteral("P0P1P2")},
        {QStringLiteral("%D0%B0%D0%B1%D0%B2"), QStringLiteral("абв")},
        {QStringLiteral("http://127.0.0.1:8080/Temp/slf/абв%20(2)"),
         QStringLiteral("http://127.0.0.1:8080/Temp/slf/абв (2)")},
    };
    for (const auto& c : cases) {
        const QString decoded = AEncoders.URLDecode(c.Encoded);
        VIGILON_ASSERT(decoded == c.Decoded,
                       FormatText("URLDecode of \"%s\" gave \"%s\"", c.Encoded, decoded));
    }
}

} // namespace

void RunStartupSelfCheckWith(const TSelfCheckEncoders& AEncoders) {
    // The checks run in order, and the first failing assertion stops the ones after it.
    CheckByteSums(AEncoders);
    CheckTextEncoders(AEncoders);
    CheckMemoryEncoders(AEncoders);
    CheckURLDecoding(AEncoders);
}

void RunStartupSelfCheck() {
    // A default-built table points every entry at the library's own functions.
    RunStartupSelfCheckWith(TSelfCheckEncoders());
}

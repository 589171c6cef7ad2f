// The hexadecimal, UTF-8 and memory encoders: every round trip gives its input back, decoding
// arbitrary text either succeeds, passes the text through or raises the library's Exception,
// a refused HexToMem writes nothing, and the two byte sums agree at every length and alignment.

#include "fuzz/FuzzSupport.h"

#include "common/Errors.h"
#include "common/LiteTools.h"
#include "common/WideTools.h"

#include <QByteArray>
#include <cstring>
#include <vector>

namespace {

// True when every byte is an ASCII digit or an upper-case letter from A to Z, a wider set than the
// sixteen hex digits, and true for empty text. It checks encoder output and predicts whether
// HexToAnsi should decode a text or pass it through.
bool IsHexLike(const QByteArray& AText) {
    for (const char c : AText)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Requires AnsiToHex to give exactly two characters per byte. HexToAnsi and HexToMem must each
// undo it, and MemToHex must produce the same text from the raw buffer.
void CheckByteRoundTrips(const QByteArray& ABytes) {
    const QByteArray hex = AnsiToHex(ABytes);
    FUZZ_CHECK(hex.size() == 2 * ABytes.size() && IsHexLike(hex), QStringLiteral("AnsiToHex"));
    FUZZ_CHECK(HexToAnsi(hex) == ABytes, QStringLiteral("AnsiToHex/HexToAnsi round trip"));

    const QByteArray memoryHex = MemToHex(ABytes.constData(), ABytes.size());
    FUZZ_CHECK(memoryHex == hex, QStringLiteral("MemToHex differs from AnsiToHex"));
    // The block is one byte longer than the data and filled with a sentinel. For example, 3 input
    // bytes give a 4-byte block, and HexToMem may fill only the first 3. An unchanged last byte
    // shows that nothing was written past the requested size.
    std::vector<char> block(size_t(ABytes.size()) + 1, '\x5A');
    HexToMem(memoryHex, block.data(), ABytes.size());
    FUZZ_CHECK(std::memcmp(block.data(), ABytes.constData(), size_t(ABytes.size())) == 0 &&
                   block.back() == '\x5A',
               QStringLiteral("MemToHex/HexToMem round trip"));
}

// The expected text comes from Utf8RoundTrip rather than AText itself, so inputs holding lone
// surrogates still have a defined result.
void CheckTextRoundTrips(const QString& AText) {
    // Lone surrogates have no UTF-8 form: they come back as U+FFFD.
    const QString expected = Utf8RoundTrip(AText);
    const QString hex = StringToUTF8Hex(AText);
    FUZZ_CHECK(UTF8HexToString(hex.toLatin1()) == expected,
               QStringLiteral("UTF-8 hex round trip of %1").arg(Printable(AText)));
    FUZZ_CHECK(UTF8BytesToString(StringToUTF8Bytes(AText)) == expected,
               QStringLiteral("UTF-8 bytes round trip of %1").arg(Printable(AText)));
}

// The input is raw fuzzer bytes, so it may have an odd length, lower-case letters or any byte
// value at all.
void CheckArbitraryHex(const QByteArray& AText) {
    try {
        const QByteArray decoded = HexToAnsi(AText);
        // Text that is not hex-like must come back unchanged. Hex-like text must decode to half
        // its length, rounded down: 5 characters give 2 bytes.
        if (!IsHexLike(AText))
            FUZZ_CHECK(decoded == AText, QStringLiteral("a text that is not hex-like changed"));
        else
            FUZZ_CHECK(decoded.size() == AText.size() / 2, QStringLiteral("HexToAnsi length"));
    } catch (const Exception&) {
        // An exception is allowed only for hex-like text. Text that is not hex-like must always
        // pass through.
        FUZZ_CHECK(IsHexLike(AText), QStringLiteral("HexToAnsi raised on a text it passes"));
    }
    try {
        // Only the kind of failure is checked here. The result is ignored, and any exception other
        // than Exception escapes and stops the run.
        UTF8HexToString(AText);
    } catch (const Exception&) {
    }
    // HexToMem writes all of the block or none of it.
    const qsizetype size = AText.size() / 2;
    // size is half the text length. The one extra sentinel byte detects writes past it.
    std::vector<char> block(size_t(size) + 1, '\x5A');
    try {
        HexToMem(AText, block.data(), size);
    } catch (const Exception&) {
        // On refusal, every byte, the extra one included, must still hold the sentinel.
        for (const char c : block)
            FUZZ_CHECK(c == '\x5A', QStringLiteral("a refused HexToMem wrote into the block"));
    }
    // Checked after both success and refusal.
    FUZZ_CHECK(block.back() == '\x5A', QStringLiteral("HexToMem wrote past the block"));
    // A block of another size is refused without a write.
    std::vector<char> wrong(size_t(size) + 2, '\x5A');
    bool refused = false;
    try {
        // Asking for size + 1 bytes never matches the text: a 6-character text holds 3 bytes but 4
        // are asked. The call must raise ECheckError specifically, and the vector of size + 2
        // bytes keeps even a full-length write inside memory where the check can see it.
        HexToMem(AText, wrong.data(), size + 1);
    } catch (const ECheckError&) {
        refused = true;
    }
    FUZZ_CHECK(refused, QStringLiteral("HexToMem accepted a text of the wrong length"));
    for (const char c : wrong)
        FUZZ_CHECK(c == '\x5A', QStringLiteral("a refused HexToMem wrote into the block"));
}

// The reference is a plain loop adding unsigned bytes into a quint32, which wraps modulo 2^32.
// ByteSumPlain and ByteSumTuned must both equal it.
void CheckByteSums(const QByteArray& ABytes) {
    // Every start offset, so that the eight-byte steps meet every alignment.
    for (qsizetype offset = 0; offset < std::min<qsizetype>(ABytes.size(), 9); ++offset) {
        const char* start = ABytes.constData() + offset;
        // Each offset sums the remaining suffix: 20 bytes at offset 3 give 17. Empty input runs no
        // iteration.
        const qsizetype size = ABytes.size() - offset;
        quint32 expected = 0;
        for (qsizetype i = 0; i < size; ++i)
            expected += quint8(start[i]);
        FUZZ_CHECK(ByteSumPlain(start, size) == expected && ByteSumTuned(start, size) == expected,
                   QStringLiteral("byte sums at offset %1, length %2").arg(offset).arg(size));
    }
}

void CheckDigits(QChar AChar) {
    const char16_t c = AChar.unicode();
    // Only 0 to 9 and upper-case A to F count as digits. Lower-case letters fall in neither range,
    // so HexDigitValue must refuse them.
    const bool digit = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    // ":" to "@" lie between the two digit ranges and read as 3 to 9, as they always have.
    const bool betweenRanges = c >= u':' && c <= u'@';
    try {
        // For true digits, HexDigitOf must turn the value back into the same character, so 'B'
        // must round-trip to 'B'. Characters between the ranges only have to be accepted.
        const int value = HexDigitValue(AChar);
        FUZZ_CHECK(digit || betweenRanges,
                   QStringLiteral("HexDigitValue accepted %1").arg(Printable(QString(AChar))));
        FUZZ_CHECK(!digit || HexDigitOf(value) == c,
                   QStringLiteral("HexDigitValue(%1)").arg(Printable(QString(AChar))));
    } catch (const Exception&) {
        // Refusal is allowed only outside both ranges.
        FUZZ_CHECK(!digit && !betweenRanges,
                   QStringLiteral("HexDigitValue refused %1").arg(Printable(QString(AChar))));
    }
}

} // namespace

// The first consumed integer picks one of five checks, and 4 falls to the default. The function
// always returns 0, and failures are reported through FUZZ_CHECK.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        // ConsumeRemainingBytesAsString takes all of the remaining input, so these cases use one
        // buffer each.
        const std::string bytes = data.ConsumeRemainingBytesAsString();
        CheckByteRoundTrips(QByteArray(bytes.data(), qsizetype(bytes.size())));
        break;
    }
    case 1:
        CheckTextRoundTrips(ConsumeUtf16(data, 256));
        break;
    case 2: {
        const std::string bytes = data.ConsumeRemainingBytesAsString();
        CheckArbitraryHex(QByteArray(bytes.data(), qsizetype(bytes.size())));
        break;
    }
    case 3: {
        const std::string bytes = data.ConsumeRemainingBytesAsString();
        CheckByteSums(QByteArray(bytes.data(), qsizetype(bytes.size())));
        break;
    }
    default:
        // Each remaining pair of bytes becomes one char16_t checked on its own. A final odd byte
        // still yields a value, after which no bytes remain and the loop ends.
        while (data.remaining_bytes() > 0)
            CheckDigits(QChar(data.ConsumeIntegral<char16_t>()));
        break;
    }
    return 0;
}

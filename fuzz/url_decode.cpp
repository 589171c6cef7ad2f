// URLDecode on any text either decodes or raises the library's Exception; and any text,
// percent-encoded in every form the decoder accepts ("%XY" bytes in either letter case, "+" for
// a blank, "%uXXXX" code units, characters as they stand), decodes back to itself.

#include "fuzz/FuzzSupport.h"

#include "common/Errors.h"
#include "common/WideTools.h"

namespace {

const QStringList Pieces = {
    QStringLiteral("%"),         QStringLiteral("%u"),     QStringLiteral("%U"),
    QStringLiteral("+"),         QStringLiteral("%00"),    QStringLiteral("%D0"),
    QStringLiteral("%uD83D"),    QStringLiteral("%uDE00"), QStringLiteral("%2B"),
    QStringLiteral("%e2%82%ac"), QStringLiteral("абв"),    QStringLiteral("😀"),
};

QString HexDigits(unsigned AValue, int ADigits, bool ALowerCase) {
    const QString digits = QStringLiteral("%1").arg(AValue, ADigits, 16, QLatin1Char('0'));
    return ALowerCase ? digits.toLower() : digits.toUpper();
}

// An encoding of AText that the decoder must turn back into AText. AText holds no zero and no
// lone surrogate.
QString Encode(const QString& AText, FuzzedDataProvider& AData) {
    QString encoded;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        const bool pair = c.isHighSurrogate() && i + 1 < AText.size();
        const QString character = pair ? AText.mid(i, 2) : QString(c);
        if (pair)
            ++i;
        const int form = AData.ConsumeIntegralInRange(0, 3);
        if (c == u' ' && form == 0) {
            encoded += u'+';
        } else if (form == 1 || c == u'%' || c == u'+') {
            for (const char byte : character.toUtf8())
                encoded += u'%' + HexDigits(quint8(byte), 2, AData.ConsumeBool());
        } else if (form == 2) {
            for (const QChar unit : character)
                encoded += (AData.ConsumeBool() ? QStringLiteral("%u") : QStringLiteral("%U")) +
                           HexDigits(unit.unicode(), 4, AData.ConsumeBool());
        } else if (c.unicode() < 128 || c.unicode() >= 256) {
            // Unescaped characters from 128 to 255 are stored as single bytes: not a round trip.
            encoded += character;
        } else {
            for (const char byte : character.toUtf8())
                encoded += u'%' + HexDigits(quint8(byte), 2, AData.ConsumeBool());
        }
    }
    return encoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    const QString any =
        data.ConsumeBool() ? ConsumeUtf16(data, 64) : ConsumePieces(data, Pieces, 16);
    try {
        const QString decoded = URLDecode(any);
        FUZZ_CHECK(!decoded.contains(QChar(0)), QStringLiteral("a zero came through"));
    } catch (const Exception&) {
        // "%" without two hexadecimal digits is refused with the library's error.
    }

    // Any text without zeros, lone surrogates replaced as UTF-8 does.
    QString text = Utf8RoundTrip(ConsumeUtf16(data, 48));
    text.remove(QChar(0));
    const QString encoded = Encode(text, data);
    QString decoded;
    try {
        decoded = URLDecode(encoded);
    } catch (const Exception& error) {
        FUZZ_CHECK(false, QStringLiteral("%1 raised %2").arg(Printable(encoded), error.Message()));
    }
    FUZZ_CHECK(decoded == text, QStringLiteral("%1 decoded to %2, expected %3")
                                    .arg(Printable(encoded), Printable(decoded), Printable(text)));
    return 0;
}

/*
 * Shared helpers for the fuzz harnesses. FuzzFailure prints the broken property with its file,
 * line and detail, then aborts. The Consume functions build texts from a FuzzedDataProvider, and
 * each is bounded both by its own limit and by the bytes left. Utf8RoundTrip and Printable shape
 * texts for comparisons and failure messages, and FuzzTrace writes only when FUZZ_TRACE is set.
 */
#include "fuzz/FuzzSupport.h"

#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>

void FuzzFailure(const char* AFile, int ALine, const char* ACondition, const QString& ADetail) {
    std::fprintf(stderr, "\n%s:%d: property broken: %s\n  %s\n", AFile, ALine, ACondition,
                 ADetail.toUtf8().constData());
    std::abort();
}

QString ConsumeUtf16(FuzzedDataProvider& AData, size_t AMaxUnits) {
    // The length is drawn first. The loop also stops once the data runs out, so the text can be
    // shorter than the drawn count.
    const size_t units = AData.ConsumeIntegralInRange<size_t>(0, AMaxUnits);
    QString text;
    text.reserve(qsizetype(units));
    for (size_t i = 0; i < units && AData.remaining_bytes() > 0; ++i)
        text.append(QChar(AData.ConsumeIntegral<char16_t>()));
    return text;
}

QString ConsumeUtf8(FuzzedDataProvider& AData, size_t AMaxBytes) {
    const std::string bytes = AData.ConsumeRandomLengthString(AMaxBytes);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QString ConsumePieces(FuzzedDataProvider& AData, const QStringList& APieces, size_t AMaxPieces) {
    const size_t count = AData.ConsumeIntegralInRange<size_t>(0, AMaxPieces);
    QString text;
    for (size_t i = 0; i < count && AData.remaining_bytes() > 0; ++i) {
        // ConsumeBool is read only when pieces exist. With an empty list, every piece is a UTF-8
        // run of up to 8 bytes.
        if (!APieces.isEmpty() && AData.ConsumeBool())
            text += APieces.at(AData.ConsumeIntegralInRange<qsizetype>(0, APieces.size() - 1));
        else
            text += ConsumeUtf8(AData, 8);
    }
    return text;
}

QString Utf8RoundTrip(const QString& AText) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(AText.toUtf8());
}

void FuzzTrace(const QString& AStep) {
    // Static, so the environment is read once per process.
    static const bool enabled = qEnvironmentVariableIsSet("FUZZ_TRACE");
    if (enabled)
        std::fprintf(stderr, "%s\n", AStep.toUtf8().constData());
}

QString Printable(const QString& AText) {
    QString result;
    for (const QChar c : AText) {
        if (c.unicode() >= 32 && c.unicode() < 127 && c != u'\\')
            result += c;
        else
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return u'"' + result + u'"';
}

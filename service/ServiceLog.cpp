/*
 * Keeps the log's pieces together: local time is formatted under one lock, finished lines are
 * written to stderr under another, and text from the network is escaped before it reaches a line.
 */
#include "service/ServiceLog.h"

#include "common/Clock.h"

#include <QStringDecoder>
#include <cstdio>
#include <mutex>

QString LocalTimeText(const QString& AFormat) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    return CurrentDateTime().toString(AFormat);
}

// The whole line is built before the write lock is taken, so the two locks are never held
// together.
void LogLine(const QString& AMessage) {
    static std::mutex lock;
    const QByteArray line =
        (LocalTimeText(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' + AMessage + u'\n')
            .toUtf8();
    const std::lock_guard guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString PrintableText(std::string_view AText) {
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString decoded = decoder.decode(QByteArrayView(AText.data(), qsizetype(AText.size())));
    // On bytes that are not UTF-8, each byte is judged alone: printable ASCII stays, any other
    // byte such as 0xFF becomes "\xff".
    if (decoder.hasError()) {
        QString escaped;
        for (const char c : AText)
            escaped += (c >= 0x20 && c < 0x7F)
                           ? QString(QChar(c))
                           : QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QChar(u'0'));
        return escaped;
    }
    QString printable;
    for (const QChar c : decoded)
        printable +=
            c.isPrint() ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    return printable;
}

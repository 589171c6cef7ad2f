#include "remoteclient/core/StatusCells.h"

// "HH:mm" put together by hand: every row formats its times at load and at each completion, and
// a date-time pattern is read anew on every call.
QString FormatStatusTime(const QDateTime& value) {
    if (!value.isValid()) {
        // Shared by the rows of a load, none of which has been checked yet.
        static const QString never = QStringLiteral("00:00");
        return never;
    }
    const QTime time = value.time();
    const auto digit = [](int number) { return QChar(u'0' + number); };
    const QChar text[] = {digit(time.hour() / 10), digit(time.hour() % 10), QChar(u':'),
                          digit(time.minute() / 10), digit(time.minute() % 10)};
    return QString(text, 5);
}

// "%4d:%2d" of the hours and minutes, padded by hand for the same reason as the times.
QString FormatDowntime(int minutes) {
    if (minutes == 0) {
        static const QString none = QStringLiteral("   0: 0");
        return none;
    }
    if (minutes < 0)
        return QString::asprintf("%4d:%2d", minutes / 60, minutes % 60);
    return QString::number(minutes / 60).rightJustified(4, QLatin1Char(' ')) + QLatin1Char(':') +
           QString::number(minutes % 60).rightJustified(2, QLatin1Char(' '));
}

QStringList StatusRowCells(const TStatusRowValues& values) {
    return {values.Link,
            values.StatusText,
            FormatStatusTime(values.LastCheckDT),
            FormatStatusTime(values.LastSuccessDT),
            FormatStatusTime(values.NextCheckDT),
            FormatDowntime(values.DowntimeMinutes)};
}

QStringList StatusTableColumns() {
    return {QStringLiteral("Type"),         QStringLiteral("Link"),
            QStringLiteral("Status"),       QStringLiteral("Last check time"),
            QStringLiteral("Last success"), QStringLiteral("Next check time"),
            QStringLiteral("Downtime")};
}

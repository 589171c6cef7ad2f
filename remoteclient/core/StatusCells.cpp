#include "remoteclient/core/StatusCells.h"

QString FormatStatusTime(const QDateTime& value) {
    if (!value.isValid())
        return QStringLiteral("00:00");
    return value.toString(QStringLiteral("HH:mm"));
}

QString FormatDowntime(int minutes) {
    return QString::asprintf("%4d:%2d", minutes / 60, minutes % 60);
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

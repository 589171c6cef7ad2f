// The text cells of a status table row, as the table shows them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Hours and minutes, two digits each, 24-hour clock; a time never set shows as 00:00.
QString FormatStatusTime(const QDateTime& value);

// Whole hours in four places and remaining minutes in two, padded with blanks: 65 -> "   1: 5".
QString FormatDowntime(int minutes);

// What a status row shows besides its caption: link, status, last check time, last success,
// next check time and downtime, in column order.
struct TStatusRowValues {
    QString Link;
    QString StatusText;
    QDateTime LastCheckDT;
    QDateTime LastSuccessDT;
    QDateTime NextCheckDT;
    int DowntimeMinutes = 0;
};

QStringList StatusRowCells(const TStatusRowValues& values);

// Column titles of the status table, the caption column first.
QStringList StatusTableColumns();

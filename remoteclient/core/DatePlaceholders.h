// Date placeholders of site URLs ("{Today}", "{Tomorrow}", "{DateFormat:...}") and the date
// pattern formatter they use.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Writes a date-time with a date pattern: d, dd (day), ddd, dddd (day names), ddddd, dddddd
// (short and long date of the locale), m, mm (month, or minutes right after an hour), mmm, mmmm
// (month names), yy, yyyy (year), h, hh (hour), "/" (the locale's date separator), quoted texts
// as they stand; every other character is written as it is. Letters are matched in either case.
// An empty pattern writes the locale's short date.
QString FormatDatePattern(const QString& APattern, const QDateTime& AValue,
                          const QLocale& ALocale = QLocale());

// Replaces "{Today}" and "{Tomorrow}" (any letter case) by the current local date and the next
// day, written with the pattern of the first "{DateFormat:...}" (which is removed), or with
// "yyyy.mm.dd" when there is none.
QString ExpandDatePlaceholders(const QString& AText);

/*
 * Expands {Today} and {Tomorrow} in a text into dates. The text can set the date pattern with a
 * {DateFormat:...} directive. ExpandDatePlaceholders takes that pattern out of the text, and
 * ReplaceDate formats each date at midnight through FormatDatePattern. FormatDatePattern walks the
 * pattern in runs of one repeated character and hands each run of a specifier letter to
 * FormatSpecifier. Upper and lower case select the same specifier, except that an m run right
 * after an hour means minutes.
 */
#include "remoteclient/core/DatePlaceholders.h"

#include "common/Clock.h"

namespace {

const QString DefaultDatePattern = QStringLiteral("yyyy.mm.dd");
const QString DateFormatOpening = QStringLiteral("{DateFormat:");

// The locale's date separator: the first punctuation character of its short date format.
QString DateSeparator(const QLocale& ALocale) {
    // Quote characters are skipped because a locale's format can quote literal text.
    for (const QChar c : ALocale.dateFormat(QLocale::ShortFormat)) {
        if (c.isPunct() && c != QLatin1Char('\'') && c != QLatin1Char('"'))
            return QString(c);
    }
    return QStringLiteral("/");
}

QString Number(int AValue, qsizetype ACount) {
    // A run of two or more letters pads to two digits: day 7 gives "07" for dd and "7" for d.
    return QStringLiteral("%1").arg(AValue, ACount >= 2 ? 2 : 1, 10, QLatin1Char('0'));
}

// Writes one run of a specifier letter (already upper-cased) repeated ACount times.
QString FormatSpecifier(QChar ALetter, qsizetype ACount, const QDateTime& AValue,
                        const QLocale& ALocale) {
    const QDate date = AValue.date();
    switch (ALetter.unicode()) {
    case 'D':
        // d and dd give the day number, ddd and dddd the short and long day name, ddddd the
        // locale's short date, and six or more its long date.
        if (ACount <= 2)
            return Number(date.day(), ACount);
        if (ACount == 3)
            return ALocale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
        if (ACount == 4)
            return ALocale.dayName(date.dayOfWeek(), QLocale::LongFormat);
        if (ACount == 5)
            return ALocale.toString(date, QLocale::ShortFormat);
        return ALocale.toString(date, QLocale::LongFormat);
    case 'M':
        if (ACount <= 2)
            return Number(date.month(), ACount);
        if (ACount == 3)
            return ALocale.monthName(date.month(), QLocale::ShortFormat);
        return ALocale.monthName(date.month(), QLocale::LongFormat);
    case 'N': // minutes: an "m" run right after an hour
        return Number(AValue.time().minute(), ACount);
    case 'Y':
        // One or two y letters both give two digits, so a year ending in 05 gives "05" even for a
        // single y.
        if (ACount <= 2)
            return Number(date.year() % 100, 2);
        return QString::number(date.year());
    case 'H':
        return Number(AValue.time().hour(), ACount);
    }
    return QString(ACount, ALetter);
}

bool IsSpecifierLetter(QChar AUpper) {
    return AUpper == QLatin1Char('D') || AUpper == QLatin1Char('M') || AUpper == QLatin1Char('Y') ||
           AUpper == QLatin1Char('H');
}

// Replaces every occurrence of APlaceholder, in any letter case.
void ReplaceDate(QString& AText, const QString& APlaceholder, const QString& APattern,
                 const QDate& ADate) {
    if (!AText.contains(APlaceholder, Qt::CaseInsensitive))
        return;
    AText.replace(APlaceholder, FormatDatePattern(APattern, QDateTime(ADate, QTime(0, 0))),
                  Qt::CaseInsensitive);
}

} // namespace

QString FormatDatePattern(const QString& APattern, const QDateTime& AValue,
                          const QLocale& ALocale) {
    if (APattern.isEmpty())
        return ALocale.toString(AValue.date(), QLocale::ShortFormat);
    QString result;
    QChar lastLetter;
    qsizetype i = 0;
    while (i < APattern.size()) {
        const QChar c = APattern[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Quoted text as it stands; an unclosed quote runs to the end.
            qsizetype close = APattern.indexOf(c, i + 1);
            if (close < 0)
                close = APattern.size();
            result += APattern.mid(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (c == QLatin1Char('/')) {
            result += DateSeparator(ALocale);
            ++i;
            continue;
        }
        qsizetype count = 1;
        while (i + count < APattern.size() && APattern[i + count] == c)
            ++count;
        QChar upper = c.toUpper();
        if (!c.isLetter() || !IsSpecifierLetter(upper)) {
            result += APattern.mid(i, count);
        } else {
            // lastLetter changes only on letters, so in "hh:mm" the colon keeps H and mm becomes
            // minutes. An mm at the start or after a day stays a month.
            if (upper == QLatin1Char('M') && count <= 2 && lastLetter == QLatin1Char('H'))
                upper = QLatin1Char('N');
            result += FormatSpecifier(upper, count, AValue, ALocale);
        }
        if (c.isLetter())
            lastLetter = upper;
        i += count;
    }
    return result;
}

QString ExpandDatePlaceholders(const QString& AText) {
    QString result = AText;
    QString pattern = DefaultDatePattern;
    // Only the first directive is read and removed, and the match is case-sensitive.
    const qsizetype opening = result.indexOf(DateFormatOpening);
    if (opening >= 0) {
        const qsizetype patternStart = opening + DateFormatOpening.size();
        const qsizetype closing = result.indexOf(QLatin1Char('}'), patternStart);
        if (closing >= 0) {
            pattern = result.mid(patternStart, closing - patternStart);
            result.remove(opening, closing - opening + 1);
        } else {
            // Without a closing brace the directive stays in the text, and the empty pattern gives
            // the locale's short date.
            pattern.clear();
        }
    }
    // Both dates come from one reading of the clock, so {Tomorrow} is always the day after
    // {Today}, even at midnight.
    const QDate today = CurrentDateTime().date();
    ReplaceDate(result, QStringLiteral("{Today}"), pattern, today);
    ReplaceDate(result, QStringLiteral("{Tomorrow}"), pattern, today.addDays(1));
    return result;
}

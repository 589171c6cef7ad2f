// ExpandDatePlaceholders and the date formatter on any text, date and locale: nothing breaks, a
// text without placeholders comes back unchanged, and "{Today}" / "{Tomorrow}" between plain
// texts become the clock's date and the next one in the default pattern "yyyy.mm.dd".

#include "fuzz/FuzzSupport.h"

#include "common/Clock.h"
#include "remoteclient/core/DatePlaceholders.h"

#include <QDate>
#include <QLocale>

namespace {

// Placeholders in several letter cases, parts of them and pattern tokens. ConsumePieces then
// builds placeholders and near-misses far more often than random bytes would.
const QStringList Pieces = {
    QStringLiteral("{Today}"), QStringLiteral("{tomorrow}"),
    QStringLiteral("{TODAY}"), QStringLiteral("{DateFormat:"),
    QStringLiteral("}"),       QStringLiteral("{"),
    QStringLiteral("dddd"),    QStringLiteral("mmmm"),
    QStringLiteral("yyyy"),    QStringLiteral("hh:mm"),
    QStringLiteral("'"),       QStringLiteral("\""),
    QStringLiteral("/"),       QStringLiteral("ddddd"),
    QStringLiteral("yy"),
};

// One locale is picked per input and made the default, so expansion runs under each of these.
const char* const Locales[] = {"C", "en_US", "de_DE", "ru_RU", "ja_JP", "ar_EG", "fa_IR", "th_TH"};

bool HasPlaceholder(const QString& AText) {
    return AText.contains(QStringLiteral("{DateFormat:")) ||
           AText.contains(QStringLiteral("{Today}"), Qt::CaseInsensitive) ||
           AText.contains(QStringLiteral("{Tomorrow}"), Qt::CaseInsensitive);
}

QString WithoutBraces(QString AText) {
    return AText.remove(u'{').remove(u'}');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    // The day is 1 to 28 plus 0 to 3, so days 29 to 31 occur. An impossible date, such as 28 + 2
    // in February, fails isValid and the input is dropped.
    const QDate day(data.ConsumeIntegralInRange(1, 9999), data.ConsumeIntegralInRange(1, 12),
                    data.ConsumeIntegralInRange(1, 28) + data.ConsumeIntegralInRange(0, 3));
    if (!day.isValid())
        return 0;
    const QTime time(data.ConsumeIntegralInRange(0, 23), data.ConsumeIntegralInRange(0, 59));
    const QLocale locale(QString::fromLatin1(data.PickValueInArray(Locales)));
    QLocale::setDefault(locale);
    // The override makes the drawn date and time the clock's now while the placeholders are
    // expanded.
    ManualClock clock(QDateTime(day, time));
    ScopedClockOverride clockOverride(clock.Function());

    // Any pattern on any date-time.
    const QString pattern = ConsumePieces(data, Pieces, 8);
    // The result is not checked: only that formatting any pattern does not break.
    FormatDatePattern(pattern, QDateTime(day, time), locale);

    // Any text.
    const QString text = ConsumePieces(data, Pieces, 12);
    const QString expanded = ExpandDatePlaceholders(text);
    // Only texts without a placeholder must come back unchanged. "{DateFormat:" is matched with
    // its case, "{Today}" and "{Tomorrow}" in any case.
    if (!HasPlaceholder(text))
        FUZZ_CHECK(expanded == text,
                   QStringLiteral("%1 became %2").arg(Printable(text), Printable(expanded)));

    // Placeholders between plain texts.
    const QString before = WithoutBraces(ConsumeUtf8(data, 16));
    const QString after = WithoutBraces(ConsumeUtf8(data, 16));
    // For years of four digits the expectation comes from QDate::toString, so 5 March 2024 gives
    // "2024.03.05". Earlier years use FormatDatePattern itself.
    const QString today = day.year() >= 1000 ? day.toString(QStringLiteral("yyyy.MM.dd"))
                                             : FormatDatePattern(QStringLiteral("yyyy.mm.dd"),
                                                                 QDateTime(day, QTime(0, 0)));
    const QDate next = day.addDays(1);
    // The next day can reach year 10000 after 9999-12-31. That date is formatted by
    // FormatDatePattern as well.
    const QString tomorrow =
        next.year() >= 1000 && next.year() <= 9999
            ? next.toString(QStringLiteral("yyyy.MM.dd"))
            : FormatDatePattern(QStringLiteral("yyyy.mm.dd"), QDateTime(next, QTime(0, 0)));
    // The placeholders are written in letter cases that Pieces does not use, which checks that
    // matching ignores case.
    const QString url = before + QStringLiteral("{today}/{TOMORROW}") + after;
    const QString expected = before + today + u'/' + tomorrow + after;
    const QString result = ExpandDatePlaceholders(url);
    FUZZ_CHECK(result == expected,
               QStringLiteral("%1 became %2, expected %3")
                   .arg(Printable(url), Printable(result), Printable(expected)));
    // This point is reached only when every check passed, since FuzzFailure aborts.
    QLocale::setDefault(QLocale::c());
    return 0;
}

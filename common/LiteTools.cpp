#include "common/LiteTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QUuid>
#include <array>
#include <pwd.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Checks and formatting

namespace LiteToolsDetail {

FormatArg ToFormatArg(const QString& AValue) {
    return {AValue, false};
}
FormatArg ToFormatArg(const QByteArray& AValue) {
    return {QString::fromLocal8Bit(AValue), false};
}
FormatArg ToFormatArg(const char* AValue) {
    return {QString::fromUtf8(AValue), false};
}
FormatArg ToFormatArg(QChar AValue) {
    return {QString(AValue), false};
}
FormatArg ToFormatArg(char AValue) {
    return {QString(QLatin1Char(AValue)), false};
}
FormatArg ToFormatArg(long long AValue) {
    return {QString::number(AValue), true};
}
FormatArg ToFormatArg(unsigned long long AValue) {
    return {QString::number(AValue), true};
}

QString FormatArgs(const QString& AFormat, const QList<FormatArg>& AArgs) {
    const auto invalid = [&AFormat] {
        return Exception(
            QStringLiteral("Format \"%1\" invalid or incompatible with argument").arg(AFormat));
    };
    QString result;
    result.reserve(AFormat.size() + 16 * AArgs.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        if (AFormat[i] != u'%') {
            result += AFormat[i];
            continue;
        }
        if (++i >= AFormat.size())
            throw invalid();
        const QChar kind = AFormat[i];
        if (kind == u'%') {
            result += kind;
            continue;
        }
        if ((kind != u's' && kind != u'd' && kind != u'u') || next >= AArgs.size())
            throw invalid();
        const FormatArg& arg = AArgs[next++];
        if (kind != u's' && !arg.IsNumber)
            throw invalid();
        result += arg.Text;
    }
    if (next != AArgs.size())
        throw invalid();
    return result;
}

} // namespace LiteToolsDetail

void Check(bool ACondition, const QString& AMessage) {
    if (!ACondition)
        throw ECheckError(AMessage);
}

// ---------------------------------------------------------------------------------------------
// Text helpers

namespace {

bool IsPathDelimiter(QChar AChar) {
    return AChar == u'\\' || AChar == u'/';
}

// 0-based position of the last "\" or "/", or -1.
qsizetype LastPathDelimiter(const QString& AText) {
    return std::max(AText.lastIndexOf(u'\\'), AText.lastIndexOf(u'/'));
}

} // namespace

QString ExcludeTrailingSlash(const QString& AText) {
    if (!AText.isEmpty() && IsPathDelimiter(AText.back()))
        return AText.left(AText.size() - 1);
    return AText;
}

QString ExtractLastPathItem(const QString& AText) {
    return AText.mid(LastPathDelimiter(AText) + 1);
}

QString ExtractParentPath(const QString& AText) {
    const qsizetype split = LastPathDelimiter(AText);
    return split < 0 ? QString() : AText.left(split);
}

int LastCharPos(QChar AChar, const QString& AText) {
    return static_cast<int>(AText.lastIndexOf(AChar)) + 1;
}

int CountChar(QChar AChar, const QString& AText) {
    return static_cast<int>(AText.count(AChar));
}

QString TrimIfSpaced(const QString& AText) {
    if (AText.isEmpty() || (AText.front() != u' ' && AText.back() != u' '))
        return AText;
    qsizetype first = 0;
    qsizetype last = AText.size() - 1;
    while (first <= last && AText[first].unicode() <= 32)
        ++first;
    while (last >= first && AText[last].unicode() <= 32)
        --last;
    return AText.mid(first, last - first + 1);
}

QString ChooseStr(bool AFlag, const QString& ATrue, const QString& AFalse) {
    return AFlag ? ATrue : AFalse;
}

namespace {

// The Boolean words, tried in this order; even positions read false, odd ones true.
constexpr std::array<QLatin1StringView, 6> BooleanWords = {
    QLatin1StringView("False"), QLatin1StringView("True"), QLatin1StringView("0"),
    QLatin1StringView("1"),     QLatin1StringView("F"),    QLatin1StringView("T")};

constexpr char16_t AsciiLower(char16_t AUnit) {
    return AUnit >= u'A' && AUnit <= u'Z' ? char16_t(AUnit + (u'a' - u'A')) : AUnit;
}

// Whether AText is the ASCII word AWord but for the case of its letters.
bool SameAsciiText(QStringView AText, QLatin1StringView AWord) {
    if (AText.size() != AWord.size())
        return false;
    for (qsizetype i = 0; i < AText.size(); ++i)
        if (AsciiLower(AText[i].unicode()) != AsciiLower(AWord[i].unicode()))
            return false;
    return true;
}

} // namespace

bool TextToBoolDef(const QString& AText, bool ADefault) {
    // Stored values are nearly always one of the words as written, in some letter case: these
    // are settled without the locale. The words hold no "i", the one letter whose case mapping
    // some locales change, so such a text is that word in every locale; all others take the
    // locale-aware comparison, which may also equate texts that differ otherwise.
    for (size_t i = 0; i < BooleanWords.size(); ++i)
        if (SameAsciiText(AText, BooleanWords[i]))
            return i % 2 == 1;
    for (size_t i = 0; i < BooleanWords.size(); ++i)
        if (LocaleSameText(AText, QString(BooleanWords[i])))
            return i % 2 == 1;
    return ADefault;
}

QString BoolToText(bool AValue) {
    return AValue ? QStringLiteral("True") : QStringLiteral("False");
}

QString NewGUIDString() {
    const QUuid guid = QUuid::createUuid();
    VIGILON_ASSERT(!guid.isNull(), QStringLiteral("Failed to create a GUID"));
    return guid.toString(QUuid::WithBraces).toUpper();
}

QString NewCompactGUID() {
    const QString braced = NewGUIDString();
    return braced.mid(1, braced.size() - 2).remove(u'-');
}

const char16_t* PWideCharOrNil(const QString& AText) {
    return AText.isEmpty() ? nullptr : reinterpret_cast<const char16_t*>(AText.utf16());
}

QString LocaleUpperCase(const QString& AText) {
    return QLocale().toUpper(AText);
}

int LocaleCompareText(const QString& A, const QString& B) {
    return QString::localeAwareCompare(LocaleUpperCase(A), LocaleUpperCase(B));
}

// ---------------------------------------------------------------------------------------------
// Program arguments

namespace {

std::optional<QStringList>& ArgumentsOverride() {
    static std::optional<QStringList> value;
    return value;
}

bool SameAsciiText(const QByteArray& A, const QByteArray& B) {
    if (A.size() != B.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < A.size(); ++i)
        if (lower(A[i]) != lower(B[i]))
            return false;
    return true;
}

} // namespace

QStringList ProgramArguments() {
    if (ArgumentsOverride())
        return *ArgumentsOverride();
    return QCoreApplication::arguments();
}

ScopedProgramArguments::ScopedProgramArguments(QStringList AArguments)
    : FPrevious(ArgumentsOverride()) {
    ArgumentsOverride() = std::move(AArguments);
}

ScopedProgramArguments::~ScopedProgramArguments() {
    ArgumentsOverride() = FPrevious;
}

bool IsParamPresent(const QByteArray& AName) {
    const QStringList arguments = ProgramArguments();
    for (qsizetype i = arguments.size() - 1; i >= 1; --i)
        if (SameAsciiText(arguments[i].toLocal8Bit(), AName))
            return true;
    return false;
}

QByteArray GetParamValue(const QByteArray& AName) {
    const QStringList arguments = ProgramArguments();
    // The last argument has no value after it, so the search starts one before it.
    for (qsizetype i = arguments.size() - 2; i >= 1; --i)
        if (SameAsciiText(arguments[i].toLocal8Bit(), AName))
            return arguments[i + 1].toLocal8Bit();
    throw Exception(FormatText("Parameter name \"%s\" not found in application path", AName));
}

QByteArray GetParamValueDef(const QByteArray& AName, const QByteArray& ADefault) {
    return IsParamPresent(AName) ? GetParamValue(AName) : ADefault;
}

// ---------------------------------------------------------------------------------------------
// User folders

namespace {

QString HomeFolder() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // Services may run without HOME; the password database still knows the folder.
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QString();
}

// An XDG base directory: the variable when it holds an absolute path (the XDG rules ignore
// relative ones), else the default below the home folder.
QString XdgFolder(const char* AVariable, const QString& AHomeRelativeDefault) {
    const QString value = qEnvironmentVariable(AVariable);
    if (QDir::isAbsolutePath(value))
        return value;
    const QString home = HomeFolder();
    return home.isEmpty() ? QString() : home + u'/' + AHomeRelativeDefault;
}

} // namespace

QString GetSpecialFolderPath(int AFolder) {
    QString path;
    switch (AFolder) {
    case CSIDL_PERSONAL:
        path = HomeFolder();
        break;
    case CSIDL_APPDATA:
        path = XdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
        break;
    case CSIDL_LOCAL_APPDATA:
        path = XdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
        break;
    }
    Check(!path.isEmpty(), QStringLiteral("Failed to find folder path"));
    // "/" itself keeps its slash; any other path loses a trailing one.
    return path.size() > 1 ? ExcludeTrailingSlash(path) : path;
}

QString GetAppDataFolder() {
    const QString path = GetSpecialFolderPath(CSIDL_APPDATA);
    return path.endsWith(u'/') ? path : path + u'/';
}

bool IsUserAnAdmin() {
    return geteuid() == 0;
}

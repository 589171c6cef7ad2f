/*
 * Parses an INI text into ordered sections of lines, answers typed reads and writes against them,
 * and turns them back into bytes. The constructor picks the encoding from a byte-order mark,
 * decodes the rest and hands the text to Parse. UpdateFile goes the other way through Text and
 * Encode, which share the same mark table, so a file keeps the encoding it was read in. Every
 * lookup is a linear, case-insensitive scan through FindSection and FindKey.
 */
#include "settings/MemIniFile.h"

#include "common/AtomicFile.h"
#include "common/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <limits>

namespace {

struct TByteOrderMark {
    QByteArrayView Bytes;
    TMemIniFile::TEncoding Encoding;
    QStringConverter::Encoding Converter;
};

// The constructor strips the first mark that matches and Encode puts the mark of FEncoding back.
// No mark is a prefix of another, so row order does not change detection.
const TByteOrderMark ByteOrderMarks[] = {
    {QByteArrayView("\xEF\xBB\xBF", 3), TMemIniFile::TEncoding::Utf8, QStringConverter::Utf8},
    {QByteArrayView("\xFF\xFE", 2), TMemIniFile::TEncoding::Utf16LE, QStringConverter::Utf16LE},
    {QByteArrayView("\xFE\xFF", 2), TMemIniFile::TEncoding::Utf16BE, QStringConverter::Utf16BE},
};

QStringConverter::Encoding ConverterOf(TMemIniFile::TEncoding AEncoding) {
    for (const TByteOrderMark& mark : ByteOrderMarks)
        if (mark.Encoding == AEncoding)
            return mark.Converter;
    // TEncoding::Locale has no row, so it falls back to the locale's converter.
    return QStringConverter::System;
}

// Splits at CR LF, LF or CR.
QStringList SplitLines(const QString& AText) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(AText.mid(start, i - start));
        // A CR directly followed by LF is one break: the text a CR LF b CR c LF yields a, b and c.
        // A final break adds no empty line, while two breaks in a row keep the empty line between
        // them.
        if (c == u'\r' && i + 1 < AText.size() && AText.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < AText.size())
        lines.append(AText.mid(start));
    return lines;
}

bool HasLineBreak(const QString& AText) {
    return AText.contains(u'\r') || AText.contains(u'\n');
}

bool SameName(const QString& A, const QString& B) {
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// The value of one digit in the given base, or -1.
int DigitValue(QChar AChar, int ABase) {
    const char16_t c = AChar.unicode();
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    // A letter beyond the base fails here: 'a' is 10, which is not below base 10, so a decimal
    // text with a letter is rejected.
    return value < ABase ? value : -1;
}

std::optional<int> ParseDigits(QStringView ADigits, int ABase, bool ANegative) {
    if (ADigits.isEmpty())
        return std::nullopt;
    // One past the largest positive value: the magnitude of the most negative one.
    const qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 magnitude = 0;
    for (const QChar c : ADigits) {
        const int digit = DigitValue(c, ABase);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * ABase + digit;
        // Checked after every digit, so the qint64 cannot overflow. The magnitude may reach
        // 2147483648 so that "-2147483648" parses; the positive check below then turns away
        // "2147483648".
        if (magnitude > limit)
            return std::nullopt;
    }
    const qint64 value = ANegative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace

std::optional<int> ParseIniInteger(const QString& AText) {
    QStringView rest(AText);
    bool negative = false;
    // At most one sign is taken, and it comes before any hexadecimal prefix. "-$1F" gives -31,
    // while "--5" and "$-1" fail because '-' is not a digit. A bare "$" or "0x" leaves no digits
    // and yields nothing.
    if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
        negative = rest.startsWith(u'-');
        rest = rest.mid(1);
    }
    if (rest.startsWith(u'$'))
        return ParseDigits(rest.mid(1), 16, negative);
    if (rest.startsWith(u"0x") || rest.startsWith(u"0X"))
        return ParseDigits(rest.mid(2), 16, negative);
    return ParseDigits(rest, 10, negative);
}

TMemIniFile::TMemIniFile(QString AFileName) : FFileName(std::move(AFileName)) {
    QFile file(FFileName);
    // A missing file is not an error: the store stays empty with TEncoding::Locale, so the first
    // UpdateFile creates the file without a mark.
    if (!file.exists())
        return;
    if (QFileInfo(file).isDir())
        throw Exception(QStringLiteral("Cannot open file \"%1\". Is a directory").arg(FFileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(FFileName, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(
            QStringLiteral("Cannot read file \"%1\". %2").arg(FFileName, file.errorString()));

    QStringConverter::Encoding converter = QStringConverter::System;
    for (const TByteOrderMark& mark : ByteOrderMarks) {
        if (bytes.startsWith(mark.Bytes)) {
            FEncoding = mark.Encoding;
            converter = mark.Converter;
            bytes.remove(0, mark.Bytes.size());
            break;
        }
    }
    QStringDecoder decoder(converter, QStringConverter::Flag::Stateless);
    Parse(decoder.decode(bytes));
}

void TMemIniFile::Parse(const QString& AText) {
    TSection* current = nullptr;
    for (const QString& rawLine : SplitLines(AText)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // A line counts as a header only when, after trimming, it starts with [ and ends with ];
        // "[]" gives a section with an empty name.
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // A repeated header in any case reuses the earlier section, so its lines are appended
            // there and Text later writes one merged section.
            current = FindSection(name);
            if (!current)
                current = &FSections.emplace_back(TSection{name, {}});
            continue;
        }
        if (!current)
            continue;
        // Only the first = splits, so "a = b=c" becomes key a with value "b=c".
        const qsizetype equals = line.indexOf(u'=');
        // With IsKey false, FindKey passes over the line and Text writes Name alone.
        if (equals < 0)
            current->Lines.push_back(TLine{line, QString(), false});
        else
            current->Lines.push_back(
                TLine{line.left(equals).trimmed(), line.mid(equals + 1).trimmed(), true});
    }
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& AName) {
    for (TSection& section : FSections)
        if (SameName(section.Name, AName))
            return &section;
    return nullptr;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& AName) const {
    // Delegates to the non-const lookup, which only reads, so the cast just restores the return
    // type.
    return const_cast<TMemIniFile*>(this)->FindSection(AName);
}

const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& ASection, const QString& AName) {
    // The first matching key line wins; a later duplicate of the same key is never read or
    // rewritten.
    for (const TLine& line : ASection.Lines)
        if (line.IsKey && SameName(line.Name, AName))
            return &line;
    return nullptr;
}

bool TMemIniFile::SectionExists(const QString& ASection) const {
    return FindSection(ASection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& ASection, const QString& AName) const {
    const TSection* section = FindSection(ASection);
    return section && FindKey(*section, AName);
}

QStringList TMemIniFile::ReadSections() const {
    QStringList names;
    for (const TSection& section : FSections)
        names.append(section.Name);
    return names;
}

QString TMemIniFile::ReadString(const QString& ASection, const QString& AName,
                                const QString& ADefault) const {
    const TSection* section = FindSection(ASection);
    const TLine* line = section ? FindKey(*section, AName) : nullptr;
    return line ? line->Value : ADefault;
}

int TMemIniFile::ReadInteger(const QString& ASection, const QString& AName, int ADefault) const {
    if (!ValueExists(ASection, AName))
        return ADefault;
    // An absent key and a present text that does not parse, an empty one included, both end in
    // ADefault.
    return ParseIniInteger(ReadString(ASection, AName, QString())).value_or(ADefault);
}

bool TMemIniFile::ReadBool(const QString& ASection, const QString& AName, bool ADefault) const {
    if (!ValueExists(ASection, AName))
        return ADefault;
    // A present value other than True in any case, such as 1 or an empty text, reads false and not
    // ADefault.
    return SameName(ReadString(ASection, AName, QString()), QStringLiteral("True"));
}

void TMemIniFile::WriteString(const QString& ASection, const QString& AName,
                              const QString& AValue) {
    // Names with a line break or an = could not be read back as the same key.
    VIGILON_ASSERT(!HasLineBreak(ASection) && !HasLineBreak(AName) && !AName.contains(u'='),
                   QStringLiteral("Invalid INI section or key name"));
    if (HasLineBreak(AValue))
        throw Exception(QStringLiteral("The value of \"%1\" in section \"%2\" cannot hold a "
                                       "line break")
                            .arg(AName, ASection));
    TSection* section = FindSection(ASection);
    if (!section)
        section = &FSections.emplace_back(TSection{ASection, {}});
    // The replaced line takes AName's letter case, so writing "port" over "Port" changes the name
    // as the file shows it.
    if (TLine* line = const_cast<TLine*>(FindKey(*section, AName))) {
        *line = TLine{AName, AValue, true};
        return;
    }
    section->Lines.push_back(TLine{AName, AValue, true});
}

void TMemIniFile::WriteInteger(const QString& ASection, const QString& AName, int AValue) {
    WriteString(ASection, AName, QString::number(AValue));
}

void TMemIniFile::WriteBool(const QString& ASection, const QString& AName, bool AValue) {
    WriteString(ASection, AName, AValue ? QStringLiteral("True") : QStringLiteral("False"));
}

QString TMemIniFile::Text() const {
    QString text;
    for (const TSection& section : FSections) {
        // Every section ends with an empty line, and an empty store gives an empty text.
        text += u'[' + section.Name + QStringLiteral("]\n");
        for (const TLine& line : section.Lines)
            text += (line.IsKey ? line.Name + u'=' + line.Value : line.Name) + u'\n';
        text += u'\n';
    }
    return text;
}

QByteArray TMemIniFile::Encode(const QString& AText) const {
    QStringEncoder encoder(ConverterOf(FEncoding), QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(AText);
    // Characters the target encoding cannot hold set the error flag, and the exception stops the
    // bytes from being written.
    if (encoder.hasError())
        throw Exception(
            QStringLiteral("Cannot create file \"%1\". The text cannot be encoded in the file's "
                           "encoding")
                .arg(FFileName));
    // The mark is written even before an empty text, so that the file keeps its encoding.
    for (const TByteOrderMark& mark : ByteOrderMarks)
        if (mark.Encoding == FEncoding)
            return mark.Bytes.toByteArray() + bytes;
    return bytes;
}

// Text is built and encoded before SaveFileAtomically is called, so an encoding failure leaves the
// file on disk as it was.
void TMemIniFile::UpdateFile() const {
    // The file holds passwords: its owner alone may read it.
    SaveFileAtomically(FFileName, Encode(Text()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

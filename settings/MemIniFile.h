// The in-memory INI store: the whole file is read once, changed in memory, and written back
// whole on request.
//
// File rules:
// - The text encoding comes from a byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE); without one
//   the locale's 8-bit encoding is used. Writing keeps the encoding and mark that were found; a
//   file that did not exist is written in the locale's encoding without a mark.
// - Lines are trimmed; blank lines, lines beginning with ";" and lines before the first section
//   header are dropped and do not come back when the file is written.
// - "[name]" opens a section (name trimmed). "name=value" is a key, split at the first "=",
//   both sides trimmed. Any other line inside a section is kept but never matches a key.
//   A section header that repeats an earlier one (in any letter case) continues that section.
// - Section and key names are matched without regard to case.
// - Writing an existing key replaces its line in place; a new key goes to the end of its
//   section; a new section goes after the last one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class TMemIniFile {
public:
    enum class TEncoding {
        Locale,  // the locale's 8-bit encoding, no byte-order mark
        Utf8,    // UTF-8 with its mark
        Utf16LE, // UTF-16 little-endian with its mark
        Utf16BE, // UTF-16 big-endian with its mark
    };

    // Reads the whole file. A missing file gives an empty store; a file that exists but cannot
    // be read raises Exception.
    explicit TMemIniFile(QString AFileName);

    const QString& FileName() const { return FFileName; }
    TEncoding Encoding() const { return FEncoding; }

    bool SectionExists(const QString& ASection) const;
    bool ValueExists(const QString& ASection, const QString& AName) const;
    // Section names in file order.
    QStringList ReadSections() const;

    // An absent key (or section) yields the default; a key present with an empty value yields
    // the empty text.
    QString ReadString(const QString& ASection, const QString& AName,
                       const QString& ADefault) const;
    // Decimal, or hexadecimal after "0x", "0X" or "$"; anything else yields the default.
    int ReadInteger(const QString& ASection, const QString& AName, int ADefault) const;
    // True when the text equals "True" in any letter case; any other present text is false.
    bool ReadBool(const QString& ASection, const QString& AName, bool ADefault) const;

    // A value holding a line break cannot be stored in a line and raises Exception.
    void WriteString(const QString& ASection, const QString& AName, const QString& AValue);
    void WriteInteger(const QString& ASection, const QString& AName, int AValue);
    void WriteBool(const QString& ASection, const QString& AName, bool AValue);

    // The file text as UpdateFile writes it (before encoding).
    QString Text() const;
    // Rewrites the file whole, atomically (temporary file, then rename) and readable by its
    // owner only. Raises Exception on failure; the old file is then left as it was.
    void UpdateFile() const;

private:
    struct TLine {
        QString Name; // the whole line when it is not a key
        QString Value;
        bool IsKey = false;
    };
    struct TSection {
        QString Name;
        std::vector<TLine> Lines;
    };

    void Parse(const QString& AText);
    TSection* FindSection(const QString& AName);
    const TSection* FindSection(const QString& AName) const;
    static const TLine* FindKey(const TSection& ASection, const QString& AName);
    QByteArray Encode(const QString& AText) const;

    QString FFileName;
    TEncoding FEncoding = TEncoding::Locale;
    std::vector<TSection> FSections;
};

// Reads an integer as the store does: optional sign, then decimal digits or hexadecimal digits
// after "0x", "0X" or "$"; the result must fit in 32 bits.
std::optional<int> ParseIniInteger(const QString& AText);

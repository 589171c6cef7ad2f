// Hierarchical settings store kept as one XML document, addressed by "/"-separated paths.
#pragma once

#include "common/Errors.h"
#include "common/LiteTools.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class TUTF8RTHashedStringList;
struct TXMLStoreState;

// A child element of a section with the values of some of its keys (GetSectionValues).
struct TNamedValues {
    QString Name;
    QVariantList Values;
};

// A value that cannot be converted to the wanted type (a missing value to a text, a text that is
// not a whole number to an integer).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The store's operations. Paths are relative to the root element and made of element names
// joined with Delimiter(); a value is the text content of the element at its path.
// A missing value reads as an invalid QVariant, which no text (not even the empty one) equals.
// Every operation may be called from any thread; BeginWrite/EndWrite bracket several operations
// that must not interleave with other threads.
class ICommonOptions : public virtual IInterface {
public:
    static constexpr const char* IID = "{57D055AC-FAAB-4FFD-89F3-BDFF9E34A2AB}";

    virtual QVariant GetValue(const QString& AName) const = 0;
    virtual QVariant GetValueDef(const QString& AName, const QVariant& ADefaultValue) const = 0;
    // Raises Exception "Value for path "<path>" not found" for a missing path.
    virtual QString GetAsString(const QString& AName) const = 0;
    virtual QString GetAsStringDef(const QString& AName, const QString& ADefaultText) const = 0;
    virtual void SetValue(const QString& AName, const QVariant& AValue) = 0;
    virtual bool ValueExists(const QString& AName) const = 0;
    virtual void DeleteSection(const QString& AName) = 0;
    virtual bool SectionExists(const QString& AName) const = 0;
    // One "name=text" line per child element of the path; nothing when the path is missing.
    virtual std::optional<QStringList> GetAsStrings(const QString& AName) const = 0;
    // The names of the child elements of the path, in document order; nothing when the path is
    // missing. Unlike GetAsStrings it reads none of their texts.
    virtual std::optional<QStringList> GetChildNames(const QString& AName) const = 0;
    // Several values below one path, read with one lookup of it: for each of ANames (distinct
    // element names, compared without regard to case), the value of the first child element of
    // APath so named, or an invalid QVariant when there is none. Only the first element at APath
    // is read; GetValue of "APath/name" also finds a name below a later one.
    virtual QVariantList GetChildValues(const QString& APath, const QStringList& ANames) const = 0;
    // The items of a section: its child elements as GetChildNames lists them, each with the
    // value of each of AKeys exactly as GetValue of "ASection/<name>/<key>" reads it (invalid
    // when that finds nothing); nothing when the section is missing. Made for reading thousands
    // of items at once: where their names tell them apart, it reads them in one walk of the
    // document.
    virtual std::optional<std::vector<TNamedValues>>
    GetSectionValues(const QString& ASection, const QStringList& AKeys) const = 0;
    virtual std::unique_ptr<TUTF8RTHashedStringList>
    GetAsUTF8Strings(const QString& AName) const = 0;
    // Raises EConvertError for a missing path (the absent value has no text form).
    virtual QString GetAsWideString(const QString& AName) const = 0;
    virtual QString GetAsWideStringDef(const QString& AName, const QString& ADefault) const = 0;
    virtual void SetWideString(const QString& AName, const QString& AValue) = 0;
    virtual bool IsModified() const = 0;
    virtual QChar Delimiter() const = 0;
    virtual QString IncludeTrailingDelimiter(const QString& ASource) const = 0;
    virtual QString BuildPath(const QStringList& AParts) const = 0;
    virtual void DeleteItem(const QString& AName) = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void Load() = 0;
    virtual void Save() = 0;
    virtual void LoadFromStream(QIODevice& AStream) = 0;
    virtual void SaveToStream(QIODevice& AStream) const = 0;
};

class IXMLOptions : public virtual ICommonOptions {
public:
    static constexpr const char* IID = "{D5B04F18-748E-4D1A-A0A3-A23FD20F86EE}";

    // Discards everything and starts an empty document with the root "Options".
    virtual void Clear() = 0;
};

class IFileOptions : public virtual ICommonOptions {
public:
    static constexpr const char* IID = "{6BD0928F-E2CB-437C-AD6C-B3E18438A246}";

    virtual QString FileName() const = 0;
};

using ICommonOptionsPtr = std::shared_ptr<ICommonOptions>;
using IXMLOptionsPtr = std::shared_ptr<IXMLOptions>;
using IFileOptionsPtr = std::shared_ptr<IFileOptions>;

// ---------------------------------------------------------------------------------------------
// The store on an XML document

// The store without a backing medium: the document, its path index and the operations on them.
// Load, Save, Clear, LoadFromStream, SaveToStream and Delimiter belong to the derived store.
// The document, the index and the lock live in TXMLStoreState (XMLToolsPrivate.h).
class TCustomXMLOptions : public virtual IXMLOptions {
public:
    ~TCustomXMLOptions() override;
    TCustomXMLOptions(const TCustomXMLOptions&) = delete;
    TCustomXMLOptions& operator=(const TCustomXMLOptions&) = delete;

    QVariant GetValue(const QString& AName) const override;
    QVariant GetValueDef(const QString& AName, const QVariant& ADefaultValue) const override;
    QString GetAsString(const QString& AName) const override;
    QString GetAsStringDef(const QString& AName, const QString& ADefaultText) const override;
    // Texts are written as they are, whole numbers in decimal, Booleans as "True"/"False",
    // an invalid (absent) value as the empty text; other types by their QVariant text form.
    // Raises EConvertError for a value without a text form.
    void SetValue(const QString& AName, const QVariant& AValue) override;
    bool ValueExists(const QString& AName) const override;
    void DeleteSection(const QString& AName) override;
    bool SectionExists(const QString& AName) const override;
    std::optional<QStringList> GetAsStrings(const QString& AName) const override;
    std::optional<QStringList> GetChildNames(const QString& AName) const override;
    QVariantList GetChildValues(const QString& APath, const QStringList& ANames) const override;
    std::optional<std::vector<TNamedValues>>
    GetSectionValues(const QString& ASection, const QStringList& AKeys) const override;
    std::unique_ptr<TUTF8RTHashedStringList> GetAsUTF8Strings(const QString& AName) const override;
    QString GetAsWideString(const QString& AName) const override;
    QString GetAsWideStringDef(const QString& AName, const QString& ADefault) const override;
    void SetWideString(const QString& AName, const QString& AValue) override;
    bool IsModified() const override;
    QString IncludeTrailingDelimiter(const QString& ASource) const override;
    QString BuildPath(const QStringList& AParts) const override;
    void DeleteItem(const QString& AName) override;
    void BeginWrite() override;
    void EndWrite() override;

    // Makes sure the path has an element, creating it with its missing ancestors. Raises
    // Exception "Failed to create item by path: <path>" when the document has no root element,
    // and when a segment to be created is not a valid element name; nothing changes then.
    virtual void CreateNodeByPath(const QString& APath);
    // True when the document has no root element or the root has no child nodes at all.
    virtual bool IsInitial() const;
    // The parser's complaint about the last document read, or the empty text when it was
    // well-formed. A malformed document is kept as far as it could be read.
    QString LastParseError() const;
    // How many entries the path index holds.
    qsizetype IndexCount() const;

protected:
    TCustomXMLOptions();

    // The document, its index, the lock and the modified flag.
    TXMLStoreState& State() const { return *FState; }

private:
    std::unique_ptr<TXMLStoreState> FState;
};

// The store bound to a file: created from the file when it exists, written on Save.
class TXMLOptions : public TCustomXMLOptions, public virtual IFileOptions {
public:
    // Reads AFileName when it exists; otherwise starts with the empty root "Options" and writes
    // nothing until Save. An empty AFileName is an assertion failure.
    explicit TXMLOptions(const QString& AFileName);

    // (Re)reads the file; a file that cannot be read raises Exception with the system's reason.
    void Load() override;
    // Writes the file atomically (SaveFileAtomically), readable and writable by its owner only.
    // On failure it raises and the previous file is untouched.
    void Save() override;
    void Clear() override;
    void LoadFromStream(QIODevice& AStream) override;
    void SaveToStream(QIODevice& AStream) const override;
    QChar Delimiter() const override { return QLatin1Char('/'); }
    QString FileName() const override { return FFileName; }

private:
    QString FFileName;
};

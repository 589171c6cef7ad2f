// Hierarchical settings store kept as one XML document, addressed by "/"-separated paths.
#pragma once

#include "Errors.h"
#include "LiteTools.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QIODevice;
class TUTF8RTHashedStringList;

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

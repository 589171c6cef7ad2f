// Localization: texts by identifier with a built-in default, and translation of component trees
// (QObject trees: widgets, menus, actions) from XML language files, with the designed values of
// everything a translation changed remembered so that the neutral language can restore them.
//
// Only QtCore's meta-object system is used: a component is a QObject (object name, parent as
// owner, children as owned components), a windowed control is an object whose isWidgetType() is
// true (its child controls are its child widgets), and a published property is a Q_PROPERTY.
// Everything here runs in the primary thread; nothing is locked.
#pragma once

#include "common/Errors.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace pugi {
class xml_node;
}
class TUTF8RTHashedStringList;

// Implemented (next to QObject, found by dynamic_cast) by a component that wants to know when it
// is translated. AfterTranslation is called when the component and everything below it is done,
// also when the translation fails.
class ILanguageTranslationAware {
public:
    virtual ~ILanguageTranslationAware() = default;
    virtual void BeforeTranslation() = 0;
    virtual void AfterTranslation() = 0;
};

// Language data: texts by identifier and translations of components.
class TCustomLocaleData {
public:
    virtual ~TCustomLocaleData() = default;

    // The text for AID, or ADefault when there is none; trailing characters 0..32 removed.
    virtual QString TranslateString(const QString& AID, const QString& ADefault) = 0;
    // As TranslateString, for 8-bit texts in the locale's encoding.
    virtual QByteArray TranslateAnsiString(const QString& AID, const QByteArray& ADefault) = 0;
    virtual QString TranslateWideString(const QString& AID, const QString& ADefault) = 0;
    virtual void TranslateComponent(const QString& AID, QObject* AComponent) = 0;
    // Translates AComponent by its class name, the meta-object's: a window class translated by
    // its own name needs the Q_OBJECT macro.
    void TranslateComponent(QObject* AComponent);
};

// A case-insensitive table of translated texts: later entries with the same identifier replace
// earlier ones, and identifiers are compared after locale-aware upper-casing.
class TLocaleTextTable {
public:
    void Clear() { FItems.clear(); }
    void Add(const QString& AID, const QString& AText);
    std::optional<QString> Find(const QString& AID) const;
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    QHash<QString, QString> FItems;
};

// Language data read from one language file (XML, root "LanguageData").
class TFileLocaleData : public TCustomLocaleData {
public:
    // Reads the file at once; raises on a file that is missing, does not parse or is not a
    // language file.
    explicit TFileLocaleData(const QString& APath);

    const QString& Path() const { return FPath; }
    const TLocaleTextTable& Strings() const { return FStrings; }
    const TLocaleTextTable& Components() const { return FComponents; }

    using TCustomLocaleData::TranslateComponent;
    QString TranslateString(const QString& AID, const QString& ADefault) override;
    QByteArray TranslateAnsiString(const QString& AID, const QByteArray& ADefault) override;
    QString TranslateWideString(const QString& AID, const QString& ADefault) override;
    void TranslateComponent(const QString& AID, QObject* AComponent) override;

private:
    void LoadFromFile();

    QString FPath;
    TLocaleTextTable FStrings;    // identifier -> text
    TLocaleTextTable FComponents; // identifier -> XML text of the root component element
};

// The designed language: every text is its default, and translating a component restores the
// designed values that earlier translations changed.
class TNeutralLocaleData : public TCustomLocaleData {
public:
    using TCustomLocaleData::TranslateComponent;
    QString TranslateString(const QString& AID, const QString& ADefault) override;
    QByteArray TranslateAnsiString(const QString& AID, const QByteArray& ADefault) override;
    QString TranslateWideString(const QString& AID, const QString& ADefault) override;
    void TranslateComponent(const QString& AID, QObject* AComponent) override;
};

// The designed value of one property.
class TNeutralPropertyInfo {
public:
    TNeutralPropertyInfo(QString APropertyName, QVariant APropertyValue)
        : FPropertyName(std::move(APropertyName)), FPropertyValue(std::move(APropertyValue)) {}
    const QString& PropertyName() const { return FPropertyName; }
    const QVariant& PropertyValue() const { return FPropertyValue; }

private:
    QString FPropertyName;
    QVariant FPropertyValue;
};

// The designed values of one component's properties.
class TNeutralComponentInfo {
public:
    explicit TNeutralComponentInfo(QObject* ATargetComponent)
        : FTargetComponent(ATargetComponent) {}
    QObject* TargetComponent() const { return FTargetComponent; }

    // Property names are compared without regard to case (locale-aware).
    const TNeutralPropertyInfo* FindPropertyInfo(const QString& APropertyName) const;
    // Adds the value unless the property is registered already; a value is never replaced.
    void RegisterPropertyIfNotFound(const QString& APropertyName, const QVariant& ANeutralValue);
    int PropertyCount() const { return static_cast<int>(FPropertyList.size()); }

private:
    QObject* FTargetComponent;
    std::vector<TNeutralPropertyInfo> FPropertyList;
};

// Designed values per component. A component's entry is dropped when the component is
// destroyed.
class TNeutralLocaleDataCache : public QObject {
    Q_OBJECT
public:
    explicit TNeutralLocaleDataCache(QObject* AOwner = nullptr);
    ~TNeutralLocaleDataCache() override;

    bool IsEmpty() const { return FComponentInfo.empty(); }
    int ComponentCount() const { return static_cast<int>(FComponentInfo.size()); }
    TNeutralComponentInfo* FindComponentInfo(const QObject* AComponent) const;
    const TNeutralPropertyInfo* FindPropertyInfo(const QObject* AComponent,
                                                 const QString& APropertyName) const;
    void RegisterIfNotFound(QObject* AComponent, const QString& APropertyName,
                            const QVariant& ANeutralValue);
    void RemoveComponentData(const QObject* AComponent);

private:
    std::vector<std::unique_ptr<TNeutralComponentInfo>> FComponentInfo;
};

// Owner of the current language data and of the designed-value cache.
class TLocaleManager {
public:
    // Makes the neutral language current.
    TLocaleManager();
    // Frees the current language data: afterwards there is none.
    ~TLocaleManager();
    TLocaleManager(const TLocaleManager&) = delete;
    TLocaleManager& operator=(const TLocaleManager&) = delete;

    TUTF8RTHashedStringList& PossibleLanguageFiles() { return *FPossibleLanguageFiles; }
    TNeutralLocaleDataCache& NeutralLocaleDataCache() { return *FNeutralLocaleDataCache; }

    // Makes a new neutral language data current.
    void LoadDefaultLocale();
    // An empty name makes the neutral language current; an existing file makes its language
    // current and lists its full path in PossibleLanguageFiles; a missing file leaves no current
    // language data. A file that fails to load raises and leaves no current language data.
    void LoadLocale(const QString& AFileName);
    // The "NativeName" of a language file, read without touching the current language data.
    QString ReadNativeName(const QString& AFileName);

private:
    std::unique_ptr<TUTF8RTHashedStringList> FPossibleLanguageFiles;
    std::unique_ptr<TNeutralLocaleDataCache> FNeutralLocaleDataCache;
};

// The process-wide manager, created (with the neutral language current) on first use.
TLocaleManager& LocaleManager();
// Frees the process-wide manager and the current language data, if there is a manager.
void ReleaseLocaleManager();
// The current language data; an assertion failure "No Locale loaded yet" when there is none.
TCustomLocaleData& CurrentLocale();

// Applies a component element of a language file to AComponent: its attributes to the
// component's properties (last attribute first), its child elements to the components they name.
void ApplyComponentNode(const pugi::xml_node& ANode, QObject* AComponent);
// Sets the property APropertyName (any case) of AComponent from AValue, remembering its designed
// value first. An integer property takes "+N"/"-N" as an offset from the designed value. An
// unknown property is ignored.
void ApplyProperty(QObject* AComponent, const QString& APropertyName, const QString& AValue);
// Puts back the designed values of AComponent and of everything below it.
void RestoreNeutralValues(QObject* AComponent);

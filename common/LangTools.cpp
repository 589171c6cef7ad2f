/*
 * Loads XML language files into two tables, texts by identifier and the XML of component elements,
 * and applies them to QObject trees through the Qt meta-object system. Process-wide state is one
 * current language data and a manager, created on first use, that owns the designed-value cache.
 * Translating a component parses its stored element, sets properties from its attributes and
 * recurses into child elements naming child components; each property's designed value is
 * registered before its first change. The neutral language walks the tree back and writes the
 * registered values wherever they differ. Components implementing ILanguageTranslationAware get
 * BeforeTranslation/AfterTranslation around their subtree.
 */
#include "common/LangTools.h"

#include "common/HashedStringList.h"
#include "common/LiteTools.h"

#include <QAssociativeIterable>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSequentialIterable>
#include <QSet>
#include <QStringList>
#include <pugixml.hpp>

namespace {

// ---------------------------------------------------------------------------------------------
// Process-wide state

// The language data is declared first so that it is destroyed last: a manager still alive at
// exit releases the data in its destructor.
std::unique_ptr<TCustomLocaleData> GCurrentLocaleData;
// Created by LocaleManager() on first call and freed by ReleaseLocaleManager() or at exit; its
// destructor also clears GCurrentLocaleData.
std::unique_ptr<TLocaleManager> GLocaleManager;

void SetCurrentLocaleData(std::unique_ptr<TCustomLocaleData> AData) {
    // The old data goes first, so that a failure creating the new one leaves none.
    GCurrentLocaleData.reset();
    GCurrentLocaleData = std::move(AData);
}

// ---------------------------------------------------------------------------------------------
// Texts

QString TrimRight(const QString& AText) {
    // Drops trailing characters with codes 0..32 (controls and space) and keeps leading ones, so
    // "Open \r\n" becomes "Open" and an all-blank text becomes empty.
    qsizetype end = AText.size();
    while (end > 0 && AText.at(end - 1).unicode() <= 32)
        --end;
    return AText.left(end);
}

QString FromUtf8(const char* AText) {
    return QString::fromUtf8(AText);
}

// Element and attribute names are compared by their local names (without a namespace prefix).
QString LocalName(const char* AName) {
    // Only the first colon splits the name, so "x:Strings" gives "Strings" and "a:b:c" gives
    // "b:c".
    const QString name = FromUtf8(AName);
    const qsizetype colon = name.indexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// Only A–Z are folded to lower case, so other letters must match exactly; texts of different
// lengths never match.
bool SameAsciiText(const QString& A, const QString& B) {
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i) {
        char16_t a = A.at(i).unicode();
        char16_t b = B.at(i).unicode();
        if (a >= u'A' && a <= u'Z')
            a += u'a' - u'A';
        if (b >= u'A' && b <= u'Z')
            b += u'a' - u'A';
        if (a != b)
            return false;
    }
    return true;
}

// Lines of a multi-line text as a string list reads them: split at CR, LF or CR LF, a final
// line break adds no empty line.
QStringList SplitLines(const QString& AText) {
    // CR LF is turned into LF before lone CRs, so "a\r\nb\rc\n" becomes "a\nb\nc" and splits into
    // three lines.
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (text.endsWith(u'\n'))
        text.chop(1);
    // Only an empty input gives an empty list; a text that is just "\n" becomes one empty line.
    return text.isEmpty() && AText.isEmpty() ? QStringList() : text.split(u'\n');
}

// ---------------------------------------------------------------------------------------------
// XML

pugi::xml_node FirstChildElement(const pugi::xml_node& AParent, const QString& ALocalName) {
    // Only element nodes count and the first match in document order wins; a null node, which
    // tests false, means none.
    for (pugi::xml_node child : AParent.children())
        if (child.type() == pugi::node_element && LocalName(child.name()) == ALocalName)
            return child;
    return {};
}

// Attribute names are matched by local name and case-sensitively; an empty attribute, which tests
// false, means none.
pugi::xml_attribute FindAttribute(const pugi::xml_node& ANode, const QString& ALocalName) {
    for (pugi::xml_attribute attribute : ANode.attributes())
        if (LocalName(attribute.name()) == ALocalName)
            return attribute;
    return {};
}

// The "ID" attribute of an entry; an entry without one makes the file fail to load.
QString EntryID(const pugi::xml_node& AEntry, const QString& AFileName) {
    // Only a missing attribute raises; an empty ID value is accepted as it is.
    const pugi::xml_attribute id = FindAttribute(AEntry, QStringLiteral("ID"));
    if (!id)
        throw Exception(QStringLiteral("Element \"%1\" has no \"ID\" attribute in language file %2")
                            .arg(FromUtf8(AEntry.name()), AFileName));
    return FromUtf8(id.value());
}

// Collects pugixml's output in a byte array so that an element's XML can be stored as text and
// parsed again later.
class QByteArrayWriter : public pugi::xml_writer {
public:
    void write(const void* AData, size_t ASize) override {
        FText.append(static_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    }
    QByteArray FText;
};

QString NodeXmlText(const pugi::xml_node& ANode) {
    QByteArrayWriter writer;
    // format_raw with an empty indent writes the node without added indentation or line breaks.
    ANode.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return QString::fromUtf8(writer.FText);
}

void RaiseParseError(const pugi::xml_parse_result& AResult, const QString& ASource) {
    // The offset is the position in the input where pugixml stopped, as it reports it.
    throw Exception(QStringLiteral("Error reading %1: %2 (offset %3)")
                        .arg(ASource, FromUtf8(AResult.description()))
                        .arg(AResult.offset));
}

// Loads a language file; a document without a document element is left to the callers' checks.
void LoadXmlFile(pugi::xml_document& ADocument, const QString& AFileName) {
    // QFile::encodeName gives the name in the file system's 8-bit encoding, which load_file
    // expects.
    const pugi::xml_parse_result result =
        ADocument.load_file(QFile::encodeName(AFileName).constData());
    // A file that parses but has no root element, such as an empty one, is not raised here;
    // document_element() is then null and the callers' assertions report it.
    if (!result && result.status != pugi::status_no_document_element)
        RaiseParseError(result, AFileName);
}

// ---------------------------------------------------------------------------------------------
// Components and their properties

// Calls BeforeTranslation now and AfterTranslation when the scope ends, also on failure.
template <class Body> void WithTranslationNotice(QObject* AComponent, Body ABody) {
    // A cross-cast from QObject, so only classes deriving from both types get the notices; others
    // just run the body.
    auto* aware = dynamic_cast<ILanguageTranslationAware*>(AComponent);
    if (!aware) {
        ABody();
        return;
    }
    aware->BeforeTranslation();
    // AfterTranslation runs on both the normal and the exception path and the exception is
    // rethrown unchanged; if BeforeTranslation itself throws, AfterTranslation is not called.
    try {
        ABody();
    } catch (...) {
        aware->AfterTranslation();
        throw;
    }
    aware->AfterTranslation();
}

// Goes through LocaleManager(), so the first use creates the manager and makes the neutral
// language current.
TNeutralLocaleDataCache& NeutralCache() {
    return LocaleManager().NeutralLocaleDataCache();
}

// The component's child control or owned component named AName.
QObject* FindChildComponent(QObject* AComponent, const QString& AName) {
    // Both this loop and the next one see the direct children; this one only decides ties, so a
    // widget child wins over a non-widget sibling with the same name even when the latter comes
    // first.
    if (AComponent->isWidgetType()) {
        for (QObject* child : AComponent->children())
            if (child->isWidgetType() && SameAsciiText(child->objectName(), AName))
                return child;
    }
    // A window owns everything placed on it however deeply nested, so owned components are
    // looked up through the whole tree below the component: its own children first, then
    // theirs, as QObject::findChild does.
    for (QObject* child : AComponent->children())
        if (SameAsciiText(child->objectName(), AName))
            return child;
    // Depth-first: the whole subtree of one child is searched before the next child, and every
    // level repeats the widget-first rule.
    for (QObject* child : AComponent->children())
        if (QObject* found = FindChildComponent(child, AName))
            return found;
    return nullptr;
}

// Property indexes include inherited properties, base classes first, so the first case-insensitive
// match in that order wins; an invalid QMetaProperty means none.
QMetaProperty FindProperty(const QObject* AComponent, const QString& AName) {
    const QMetaObject* meta = AComponent->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString::compare(FromUtf8(property.name()), AName, Qt::CaseInsensitive) == 0)
            return property;
    }
    return {};
}

enum class TPropertyKind { Integer, StringList, Collection, ObjectReference, Other };

TPropertyKind KindOf(const QMetaProperty& AProperty) {
    // Enumeration and flag properties go to Other before their type is looked at, so
    // ConvertedValue reads them by identifier.
    if (AProperty.isEnumType())
        return TPropertyKind::Other;
    const QMetaType type = AProperty.metaType();
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return TPropertyKind::Integer;
    case QMetaType::QStringList:
        return TPropertyKind::StringList;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        // Texts are settled here so that they never reach the container test below.
        return TPropertyKind::Other;
    default:
        break;
    }
    // QObject pointers become references; types Qt can view as sequential or associative
    // containers become collections.
    if (type.flags().testFlag(QMetaType::PointerToQObject))
        return TPropertyKind::ObjectReference;
    if (QMetaType::canView(type, QMetaType::fromType<QSequentialIterable>()) ||
        QMetaType::canView(type, QMetaType::fromType<QAssociativeIterable>()))
        return TPropertyKind::Collection;
    return TPropertyKind::Other;
}

QString PropertyOwnerText(const QObject* AComponent, const QMetaProperty& AProperty) {
    const QString name = AComponent->objectName();
    // For a QLabel named "title" and its "text" property this gives `text of QLabel "title"`; an
    // unnamed component drops the quoted part.
    return QStringLiteral("%1 of %2%3")
        .arg(FromUtf8(AProperty.name()), FromUtf8(AComponent->metaObject()->className()),
             name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(name));
}

[[noreturn]] void RaiseConversionError(const QString& AValue, const QObject* AComponent,
                                       const QMetaProperty& AProperty) {
    throw Exception(
        QStringLiteral("\"%1\" is not a valid value for property %2 (%3)")
            .arg(AValue, PropertyOwnerText(AComponent, AProperty), FromUtf8(AProperty.typeName())));
}

void WriteProperty(QObject* AComponent, const QMetaProperty& AProperty, const QVariant& AValue) {
    // Read-only is checked first so that it gets its own message; a value the property rejects
    // raises with that value as text.
    if (!AProperty.isWritable())
        throw Exception(QStringLiteral("Property %1 is read-only")
                            .arg(PropertyOwnerText(AComponent, AProperty)));
    if (!AProperty.write(AComponent, AValue))
        throw Exception(QStringLiteral("Cannot set property %1 to \"%2\"")
                            .arg(PropertyOwnerText(AComponent, AProperty), AValue.toString()));
}

// The value an integer property gets from AText: "+N"/"-N" are offsets from ANeutral.
QVariant IntegerValue(const QString& AText, qlonglong ANeutral, const QObject* AComponent,
                      const QMetaProperty& AProperty) {
    // With a designed value of 100, "+20" gives 120, "-5" gives 95 and "42" gives 42; "+" alone
    // fails to parse and raises.
    const bool isOffset = AText.startsWith(u'+') || AText.startsWith(u'-');
    bool ok = false;
    const qlonglong number = (isOffset ? AText.mid(1) : AText).toLongLong(&ok);
    // The digit test rejects doubled signs such as "+-3", whose remainder "-3" would otherwise
    // parse.
    if (!ok || (isOffset && AText.size() > 1 && !AText.at(1).isDigit()))
        RaiseConversionError(AText, AComponent, AProperty);
    qlonglong value = number;
    if (isOffset)
        value = AText.startsWith(u'+') ? ANeutral + number : ANeutral - number;
    QVariant result(value);
    // The round trip rejects values the property type cannot hold, such as 300 for an unsigned
    // char or -1 for an unsigned int, because they do not come back unchanged.
    if (!result.convert(AProperty.metaType()) || result.toLongLong() != value)
        RaiseConversionError(AText, AComponent, AProperty);
    return result;
}

// AText converted to the property's type: enumeration and set identifiers, booleans, numbers,
// texts and whatever else Qt converts from text.
QVariant ConvertedValue(const QString& AText, const QObject* AComponent,
                        const QMetaProperty& AProperty) {
    QVariant result;
    if (AProperty.isEnumType()) {
        const QMetaEnum enumerator = AProperty.enumerator();
        bool ok = false;
        const QByteArray key = AText.toUtf8();
        // Flag properties take several keys joined by "|" through keysToValue; plain enumerations
        // take one key.
        const int value = enumerator.isFlag() ? enumerator.keysToValue(key.constData(), &ok)
                                              : enumerator.keyToValue(key.constData(), &ok);
        if (!ok)
            RaiseConversionError(AText, AComponent, AProperty);
        result = QVariant(value);
    } else if (AProperty.metaType().id() == QMetaType::Bool) {
        // Qt reads any unknown text as true; only the two words (and 1/0) are booleans here.
        const QString word = AText.toLower();
        if (word != u"true" && word != u"false" && word != u"1" && word != u"0")
            RaiseConversionError(AText, AComponent, AProperty);
        return QVariant(word == u"true" || word == u"1");
    } else {
        // Any other type relies on Qt's conversion from text, for example "12.5" for a double
        // property; a failed conversion raises.
        result = QVariant(AText);
    }
    if (!result.convert(AProperty.metaType()))
        RaiseConversionError(AText, AComponent, AProperty);
    return result;
}

void ApplyObjectProperty(QObject* AComponent, const QMetaProperty& AProperty, TPropertyKind AKind,
                         const QString& AValue) {
    // Only reached for string lists, collections and object references, whose designed values
    // ApplyProperty has already registered.
    switch (AKind) {
    case TPropertyKind::StringList: {
        const QStringList lines = SplitLines(AValue);
        // Writing only when the lines differ leaves an equal list untouched.
        if (AProperty.read(AComponent).toStringList() != lines)
            WriteProperty(AComponent, AProperty, lines);
        return;
    }
    case TPropertyKind::Collection:
        // Collections are remembered but never changed by a translation.
        return;
    default: {
        // Object references always raise, naming the referenced object's class, or the declared
        // type without "*" when it is null.
        const QObject* object = AProperty.read(AComponent).value<QObject*>();
        QString className =
            object ? FromUtf8(object->metaObject()->className()) : FromUtf8(AProperty.typeName());
        className.remove(u'*');
        throw Exception(QStringLiteral("Unknown property type: %1 (name %2)")
                            .arg(className, FromUtf8(AProperty.name())));
    }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCustomLocaleData

void TCustomLocaleData::TranslateComponent(QObject* AComponent) {
    VIGILON_ASSERT(AComponent != nullptr, QStringLiteral("Component is empty"));
    TranslateComponent(FromUtf8(AComponent->metaObject()->className()), AComponent);
}

// ---------------------------------------------------------------------------------------------
// TLocaleTextTable

void TLocaleTextTable::Add(const QString& AID, const QString& AText) {
    // Upper-casing here and in Find makes lookups case-insensitive; insert replaces an earlier
    // text with the same identifier.
    FItems.insert(LocaleUpperCase(AID), AText);
}

std::optional<QString> TLocaleTextTable::Find(const QString& AID) const {
    const auto found = FItems.constFind(LocaleUpperCase(AID));
    if (found == FItems.constEnd())
        return std::nullopt;
    return *found;
}

// ---------------------------------------------------------------------------------------------
// TFileLocaleData

TFileLocaleData::TFileLocaleData(const QString& APath) : FPath(APath) {
    // Loading in the constructor means a bad file throws out of construction and no object is
    // left.
    LoadFromFile();
}

void TFileLocaleData::LoadFromFile() {
    pugi::xml_document document;
    LoadXmlFile(document, FPath);
    const pugi::xml_node root = document.document_element();
    // The structure is checked in order, root, name, Strings, Components, before anything is
    // cleared.
    VIGILON_ASSERT(root, QStringLiteral("Document Root is empty"));
    VIGILON_ASSERT(LocalName(root.name()) == u"LanguageData",
                   QStringLiteral("Wrong XML Language File"));
    const pugi::xml_node strings = FirstChildElement(root, QStringLiteral("Strings"));
    VIGILON_ASSERT(strings, QStringLiteral("No Strings element"));
    const pugi::xml_node components = FirstChildElement(root, QStringLiteral("Components"));
    VIGILON_ASSERT(components, QStringLiteral("No Components element"));

    // The tables are cleared only after all structure checks have passed.
    FStrings.Clear();
    FComponents.Clear();
    for (pugi::xml_node entry : strings.children()) {
        const pugi::xml_node text = entry.first_child();
        // An entry counts as a string only when it is an element whose single child is plain text;
        // empty elements, CDATA or nested elements are skipped without reading their ID.
        const bool onlyText = entry.type() == pugi::node_element &&
                              text.type() == pugi::node_pcdata && !text.next_sibling();
        if (onlyText)
            FStrings.Add(EntryID(entry, FPath), FromUtf8(text.value()));
    }
    for (pugi::xml_node entry : components.children()) {
        // Non-elements and empty elements are skipped before the ID is read, so an empty entry
        // without an ID does not fail the load.
        if (entry.type() != pugi::node_element || !entry.first_child())
            continue;
        const QString id = EntryID(entry, FPath);
        VIGILON_ASSERT(!entry.first_child().next_sibling(),
                       QStringLiteral("Only one node can be child"));
        // The entry's single child element is stored as XML text and parsed again on each
        // TranslateComponent call.
        FComponents.Add(id, NodeXmlText(entry.first_child()));
    }
}

QString TFileLocaleData::TranslateString(const QString& AID, const QString& ADefault) {
    VIGILON_ASSERT(!AID.isEmpty(), QStringLiteral("ID is empty"));
    // A missing ID gives the default, and both the found text and the default are trimmed on the
    // right.
    return TrimRight(FStrings.Find(AID).value_or(ADefault));
}

QByteArray TFileLocaleData::TranslateAnsiString(const QString& AID, const QByteArray& ADefault) {
    // The default is read from the locale's 8-bit encoding, looked up as text, then encoded back.
    return TranslateString(AID, QString::fromLocal8Bit(ADefault)).toLocal8Bit();
}

QString TFileLocaleData::TranslateWideString(const QString& AID, const QString& ADefault) {
    return TranslateString(AID, ADefault);
}

void TFileLocaleData::TranslateComponent(const QString& AID, QObject* AComponent) {
    VIGILON_ASSERT(!AID.isEmpty(), QStringLiteral("ID is empty"));
    VIGILON_ASSERT(AComponent != nullptr, QStringLiteral("Component is empty"));
    const std::optional<QString> elementText = FComponents.Find(AID);
    // A component without an entry is left untouched, and no notices are sent.
    if (!elementText)
        return;
    // The declaration names UTF-8, the encoding of the stored text converted here.
    const QByteArray xml =
        QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + elementText->toUtf8();
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(xml.constData(), xml.size());
    // The error names the entry and the file instead of the parsed buffer.
    if (!result)
        RaiseParseError(result, QStringLiteral("the entry \"%1\" of %2").arg(AID, FPath));
    ApplyComponentNode(document.document_element(), AComponent);
}

// ---------------------------------------------------------------------------------------------
// TNeutralLocaleData

QString TNeutralLocaleData::TranslateString(const QString& AID, const QString& ADefault) {
    VIGILON_ASSERT(!AID.isEmpty(), QStringLiteral("ID is empty"));
    // The ID must be non-empty although only the default is used.
    return TrimRight(ADefault);
}

QByteArray TNeutralLocaleData::TranslateAnsiString(const QString& AID, const QByteArray& ADefault) {
    return TranslateString(AID, QString::fromLocal8Bit(ADefault)).toLocal8Bit();
}

QString TNeutralLocaleData::TranslateWideString(const QString& AID, const QString& ADefault) {
    return TranslateString(AID, ADefault);
}

void TNeutralLocaleData::TranslateComponent(const QString&, QObject* AComponent) {
    VIGILON_ASSERT(AComponent != nullptr, QStringLiteral("Component is empty"));
    // An empty cache means no registered value is left to restore, so the component alone gets the
    // notice pair and its children are not walked.
    if (!NeutralCache().IsEmpty())
        RestoreNeutralValues(AComponent);
    else
        WithTranslationNotice(AComponent, [] {});
}

// ---------------------------------------------------------------------------------------------
// Designed values

const TNeutralPropertyInfo*
TNeutralComponentInfo::FindPropertyInfo(const QString& APropertyName) const {
    // A linear search by locale-aware, case-insensitive name; the first match wins.
    for (const TNeutralPropertyInfo& info : FPropertyList)
        if (LocaleSameText(info.PropertyName(), APropertyName))
            return &info;
    return nullptr;
}

void TNeutralComponentInfo::RegisterPropertyIfNotFound(const QString& APropertyName,
                                                       const QVariant& ANeutralValue) {
    // The first registration wins, so the value kept is the one before the first translation that
    // touched the property.
    if (!FindPropertyInfo(APropertyName))
        FPropertyList.emplace_back(APropertyName, ANeutralValue);
}

TNeutralLocaleDataCache::TNeutralLocaleDataCache(QObject* AOwner) : QObject(AOwner) {}

TNeutralLocaleDataCache::~TNeutralLocaleDataCache() = default;

TNeutralComponentInfo* TNeutralLocaleDataCache::FindComponentInfo(const QObject* AComponent) const {
    // Components are matched by address in a linear search.
    for (const auto& info : FComponentInfo)
        if (info->TargetComponent() == AComponent)
            return info.get();
    return nullptr;
}

const TNeutralPropertyInfo*
TNeutralLocaleDataCache::FindPropertyInfo(const QObject* AComponent,
                                          const QString& APropertyName) const {
    const TNeutralComponentInfo* info = FindComponentInfo(AComponent);
    return info ? info->FindPropertyInfo(APropertyName) : nullptr;
}

void TNeutralLocaleDataCache::RegisterIfNotFound(QObject* AComponent, const QString& APropertyName,
                                                 const QVariant& ANeutralValue) {
    TNeutralComponentInfo* info = FindComponentInfo(AComponent);
    if (!info) {
        // The first registered property of a component creates its entry and connects its
        // destroyed signal.
        FComponentInfo.push_back(std::make_unique<TNeutralComponentInfo>(AComponent));
        info = FComponentInfo.back().get();
        // Direct, so that the entry is gone before the address can be reused by a new object.
        connect(
            AComponent, &QObject::destroyed, this,
            [this, AComponent] { RemoveComponentData(AComponent); }, Qt::DirectConnection);
    }
    info->RegisterPropertyIfNotFound(APropertyName, ANeutralValue);
}

void TNeutralLocaleDataCache::RemoveComponentData(const QObject* AComponent) {
    // Removes every entry for that address, and the unique_ptrs free them.
    std::erase_if(FComponentInfo,
                  [AComponent](const auto& info) { return info->TargetComponent() == AComponent; });
}

// ---------------------------------------------------------------------------------------------
// TLocaleManager

TLocaleManager::TLocaleManager()
    : FPossibleLanguageFiles(std::make_unique<TUTF8RTHashedStringList>(false)),
      FNeutralLocaleDataCache(std::make_unique<TNeutralLocaleDataCache>()) {
    // Any language data already current is replaced by new neutral data.
    LoadDefaultLocale();
}

TLocaleManager::~TLocaleManager() {
    // Clears the process-wide data, so CurrentLocale() asserts until a language is loaded again.
    GCurrentLocaleData.reset();
}

void TLocaleManager::LoadDefaultLocale() {
    SetCurrentLocaleData(std::make_unique<TNeutralLocaleData>());
}

void TLocaleManager::LoadLocale(const QString& AFileName) {
    // Released first, so a missing file or a constructor that throws leaves no current language
    // data.
    SetCurrentLocaleData(nullptr);
    if (AFileName.isEmpty()) {
        SetCurrentLocaleData(std::make_unique<TNeutralLocaleData>());
        return;
    }
    if (!QFileInfo::exists(AFileName))
        return;
    SetCurrentLocaleData(std::make_unique<TFileLocaleData>(AFileName));
    // Listed once, whether it was given by the same name or by another path to the same file.
    const QString fullPath = QFileInfo(AFileName).absoluteFilePath();
    // Both the given name and the absolute path are looked up and only the absolute path is
    // stored; "lang/de.xml" in /app is listed as "/app/lang/de.xml".
    if (FPossibleLanguageFiles->IndexOf(AFileName) < 0 &&
        FPossibleLanguageFiles->IndexOf(fullPath) < 0)
        FPossibleLanguageFiles->Add(fullPath);
}

QString TLocaleManager::ReadNativeName(const QString& AFileName) {
    pugi::xml_document document;
    // Parses the file on its own; the current language data is not read or changed.
    LoadXmlFile(document, AFileName);
    const pugi::xml_node root = document.document_element();
    VIGILON_ASSERT(root && LocalName(root.name()) == u"LanguageData",
                   QStringLiteral("Wrong document element in ") + AFileName);
    const pugi::xml_attribute name = FindAttribute(root, QStringLiteral("NativeName"));
    VIGILON_ASSERT(name, QStringLiteral("No language name defined in ") + AFileName);
    return FromUtf8(name.value());
}

TLocaleManager& LocaleManager() {
    // The new manager's constructor makes the neutral language current.
    if (!GLocaleManager)
        GLocaleManager = std::make_unique<TLocaleManager>();
    return *GLocaleManager;
}

void ReleaseLocaleManager() {
    // The manager's destructor also clears the current language data.
    GLocaleManager.reset();
}

TCustomLocaleData& CurrentLocale() {
    // After a failed LoadLocale or ReleaseLocaleManager this asserts until a language is loaded
    // again.
    VIGILON_ASSERT(GCurrentLocaleData != nullptr, QStringLiteral("No Locale loaded yet"));
    return *GCurrentLocaleData;
}

// ---------------------------------------------------------------------------------------------
// Applying and restoring

void ApplyComponentNode(const pugi::xml_node& ANode, QObject* AComponent) {
    // The whole subtree runs inside one notice scope, so the component's AfterTranslation comes
    // after all of its children.
    WithTranslationNotice(AComponent, [&] {
        // Attributes run last to first, so when two attributes set the same property in different
        // case, the one written first in the file is applied last and wins.
        for (pugi::xml_attribute attribute = ANode.last_attribute(); attribute;
             attribute = attribute.previous_attribute())
            ApplyProperty(AComponent, LocalName(attribute.name()), FromUtf8(attribute.value()));
        for (pugi::xml_node child : ANode.children()) {
            if (child.type() != pugi::node_element)
                continue;
            // Child elements that name no component below AComponent are skipped without error.
            if (QObject* target = FindChildComponent(AComponent, LocalName(child.name())))
                ApplyComponentNode(child, target);
        }
    });
}

void ApplyProperty(QObject* AComponent, const QString& APropertyName, const QString& AValue) {
    const QMetaProperty property = FindProperty(AComponent, APropertyName);
    // A property the class does not declare is skipped without error.
    if (!property.isValid())
        return;
    const QString name = FromUtf8(property.name());
    const QVariant current = property.read(AComponent);
    const TPropertyKind kind = KindOf(property);
    if (kind == TPropertyKind::StringList || kind == TPropertyKind::Collection ||
        kind == TPropertyKind::ObjectReference) {
        // These kinds are registered before anything is compared, so their designed value is
        // remembered even when the translation leaves them unchanged.
        NeutralCache().RegisterIfNotFound(AComponent, name, current);
        ApplyObjectProperty(AComponent, property, kind, AValue);
        return;
    }
    // The value is worked out first, so that a value the property already has changes nothing
    // and leaves nothing remembered. Offsets always start from the designed value.
    QVariant value;
    if (kind == TPropertyKind::Integer) {
        const TNeutralPropertyInfo* neutral = NeutralCache().FindPropertyInfo(AComponent, name);
        // Offsets start from the registered designed value when there is one: with 100 designed,
        // applying "+20" twice gives 120 both times, not 140.
        const QVariant& base = neutral ? neutral->PropertyValue() : current;
        value = IntegerValue(AValue, base.toLongLong(), AComponent, property);
    } else {
        value = ConvertedValue(AValue, AComponent, property);
    }
    if (value == current)
        return;
    // Registered just before the write, so the cache holds the value as it was before the first
    // change.
    NeutralCache().RegisterIfNotFound(AComponent, name, current);
    WriteProperty(AComponent, property, value);
}

void RestoreNeutralValues(QObject* AComponent) {
    WithTranslationNotice(AComponent, [AComponent] {
        // Only properties registered for this component are written back; components never changed
        // are still walked for their children.
        if (const TNeutralComponentInfo* info = NeutralCache().FindComponentInfo(AComponent)) {
            const QMetaObject* meta = AComponent->metaObject();
            for (int i = 0; i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                const TNeutralPropertyInfo* neutral =
                    info->FindPropertyInfo(FromUtf8(property.name()));
                // Comparing first leaves properties that already hold their designed value
                // unwritten.
                if (neutral && property.read(AComponent) != neutral->PropertyValue())
                    WriteProperty(AComponent, property, neutral->PropertyValue());
            }
        }
        // Child controls first, in their order, then the other owned components. Children are
        // copied: a restored component may add or remove children of its own.
        const QObjectList children = AComponent->children();
        // Records the widgets already restored so that the second loop does not restore them
        // twice.
        QSet<QObject*> handled;
        if (AComponent->isWidgetType()) {
            for (QObject* child : children) {
                if (child->isWidgetType()) {
                    RestoreNeutralValues(child);
                    handled.insert(child);
                }
            }
        }
        for (QObject* child : children)
            if (!handled.contains(child))
                RestoreNeutralValues(child);
    });
}

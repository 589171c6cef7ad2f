/*
 * Reads and writes the server and site check items in the settings store, and holds the locked
 * status record that both check kinds fill. Each item lives under section/item name/.
 * TItemKeyPaths turns a key into its full path. TItemValues fetches an item's keys in one store
 * request, either for one item (Load) or for a whole section (LoadAll through LoadSection). The
 * LoadValues overloads then convert the texts into fields in a fixed order, so a conversion error
 * leaves the earlier fields changed. Save writes the fields back through the same paths.
 */
#include "remoteclient/core/CheckSettings.h"

#include "common/Clock.h"

#include <optional>

namespace {

// Used both as the constructors' starting interval and when the interval key is absent.
constexpr int DefaultIntervalMinutes = 10;

// Section and key names of the settings file.
const QString ServersSection = QString::fromLatin1(TCheckServerSettings::SectionName);
const QString SitesSection = QString::fromLatin1(TCheckSiteSettings::SectionName);
const QString ActiveKey = QStringLiteral("Active");
const QString URLKey = QStringLiteral("URL");
const QString IntervalKey = QStringLiteral("CheckIntervalMinutes");
const QString UsernameKey = QStringLiteral("Username");
const QString PasswordKey = QStringLiteral("Password");
const QString CodeToCheckKey = QStringLiteral("CodeToCheck");
const QString XPathToCheckKey = QStringLiteral("XPathToCheck");
const QString AwaitingXMLResponseKey = QStringLiteral("AwaitingXMLResponse");
const QString PinnedPublicKeyKey = QStringLiteral("PinnedPublicKey");

// The paths of one item's keys, joined as the store's BuildPath joins the item's path and a key.
class TItemKeyPaths {
public:
    // The item path is built once and the delimiter appended once, so each key path is a plain
    // concatenation. With a '/' delimiter, section Servers, item web1 and key URL give
    // Servers/web1/URL.
    TItemKeyPaths(const ICommonOptions& AStore, const QString& ASection,
                  const QByteArray& AItemName)
        : FItemPath(AStore.BuildPath({ASection, QString::fromLocal8Bit(AItemName)})),
          FKeyPrefix(AStore.IncludeTrailingDelimiter(FItemPath)) {}

    const QString& ItemPath() const { return FItemPath; }
    QString operator()(const QString& AKey) const { return FKeyPrefix + AKey; }

private:
    const QString FItemPath;
    const QString FKeyPrefix;
};

// An item's keys, read from the store in one go: a load of thousands of items makes one lookup
// per item (or one walk of the section) instead of one per key. A key the item's element lacks is
// looked up by its path, which also finds it below a later element of the same name, as every
// key used to be.
class TItemValues {
public:
    // One GetChildValues call below the item's path. A key that comes back without a value is
    // looked up again by its own path in Value.
    TItemValues(const ICommonOptions& AStore, const QString& ASection, const QByteArray& AItemName,
                const QStringList& AKeys)
        : TItemValues(
              AStore, ASection, AItemName, AKeys,
              AStore.GetChildValues(TItemKeyPaths(AStore, ASection, AItemName).ItemPath(), AKeys),
              false) {}
    // Values already read as the keys' paths find them (ICommonOptions::GetSectionValues).
    static TItemValues Read(const ICommonOptions& AStore, const QString& ASection,
                            const QByteArray& AItemName, const QStringList& AKeys,
                            QVariantList AValues) {
        // Values from a section read are final: a key without a value is not looked up again, so
        // LoadAll makes one store access per section.
        return TItemValues(AStore, ASection, AItemName, AKeys, std::move(AValues), true);
    }

    std::optional<QString> Value(const QString& AKey) const {
        // indexOf gives -1 for a key not in FKeys, and QList::value returns an invalid QVariant
        // for any out-of-range index, so an unlisted key and a missing value are treated alike.
        QVariant value = FValues.value(FKeys.indexOf(AKey));
        if (!value.isValid() && !FValuesFollowPaths)
            value = FStore.GetValueDef(Path(AKey), QVariant());
        // Only an invalid variant is "missing" and lets callers apply their defaults. A stored
        // empty text is valid and comes back as an empty string.
        return value.isValid() ? std::optional(value.toString()) : std::nullopt;
    }
    QString Text(const QString& AKey) const { return Value(AKey).value_or(QString()); }
    QString Path(const QString& AKey) const {
        return TItemKeyPaths(FStore, FSection, FItemName)(AKey);
    }

private:
    TItemValues(const ICommonOptions& AStore, const QString& ASection, const QByteArray& AItemName,
                const QStringList& AKeys, QVariantList AValues, bool AValuesFollowPaths)
        : FStore(AStore), FSection(ASection), FItemName(AItemName), FKeys(AKeys),
          FValues(std::move(AValues)), FValuesFollowPaths(AValuesFollowPaths) {}

    // FSection, FItemName and FKeys refer to the caller's objects, so those must outlive this
    // TItemValues.
    const ICommonOptions& FStore;
    const QString& FSection;
    const QByteArray& FItemName;
    const QStringList& FKeys;
    const QVariantList FValues;
    // Whether an invalid value is final: its key's path finds nothing.
    const bool FValuesFollowPaths;
};

// Every key that LoadValues reads is listed here, so each is found among the values read in one
// go.
const QStringList ServerKeys = {ActiveKey,   URLKey,      IntervalKey,
                                UsernameKey, PasswordKey, PinnedPublicKeyKey};
const QStringList SiteKeys = {ActiveKey,      URLKey,          IntervalKey,
                              CodeToCheckKey, XPathToCheckKey, AwaitingXMLResponseKey,
                              UsernameKey,    PasswordKey};

// A missing key is read as the text of false, and false is also the fallback given to
// TextToBoolDef.
bool ReadBool(const TItemValues& AItem, const QString& AKey) {
    return TextToBoolDef(AItem.Value(AKey).value_or(BoolToText(false)), false);
}

// A stored text is a decimal whole number; blanks around it and a sign are accepted, anything
// else (fractions, an empty text, a number out of the 32-bit range) is a conversion error.
qint32 ReadInterval(const TItemValues& AItem, const QString& AKey) {
    // Only an absent key gives the default of 10. A key stored with an empty or blank text reaches
    // toInt and raises. For example, " 15 " gives 15, while "1.5" raises an EConvertError naming
    // the text and the key's path.
    const std::optional<QString> text = AItem.Value(AKey);
    if (!text)
        return DefaultIntervalMinutes;
    bool ok = false;
    const qint32 result = QStringView(*text).trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(
            QStringLiteral("\"%1\" is not a valid whole number (%2)").arg(*text, AItem.Path(AKey)));
    return result;
}

// The keys every item has, in the order in which they are read.
template <class TSettings> void LoadCommonValues(TSettings& ASettings, const TItemValues& AItem) {
    // Active and URL are set before the interval is parsed, so after an EConvertError every later
    // field, credentials included, keeps its old value.
    ASettings.SetActive(ReadBool(AItem, ActiveKey));
    ASettings.SetURL(AItem.Text(URLKey));
    ASettings.SetTimeIntervalMinutes(ReadInterval(AItem, IntervalKey));
}

void LoadValues(TCheckServerSettings& ASettings, const TItemValues& AItem) {
    LoadCommonValues(ASettings, AItem);
    ASettings.SetUsername(AItem.Text(UsernameKey));
    ASettings.SetPassword(AItem.Text(PasswordKey));
    // Trimming turns a blank-only entry into the empty text, which is the no-pin state.
    ASettings.SetPinnedPublicKey(AItem.Text(PinnedPublicKeyKey).trimmed());
}

void LoadValues(TCheckSiteSettings& ASettings, const TItemValues& AItem) {
    LoadCommonValues(ASettings, AItem);
    ASettings.SetCheckCode(AItem.Text(CodeToCheckKey));
    ASettings.SetXPathToCheck(AItem.Text(XPathToCheckKey));
    ASettings.SetAwaitingXMLResponse(AItem.Text(AwaitingXMLResponseKey));
    ASettings.SetUserName(AItem.Text(UsernameKey));
    ASettings.SetPassword(AItem.Text(PasswordKey));
}

// Every item of a section, loaded in store order, from one reading of the section; a failing
// entry ends the read.
template <class TSettings>
std::vector<std::unique_ptr<TSettings>>
LoadSection(const ICommonOptionsPtr& AStore, const QString& ASection, const QStringList& AKeys) {
    // A store that cannot give the section (nullopt) yields no items rather than an error.
    std::vector<TNamedValues> entries =
        AStore->GetSectionValues(ASection, AKeys).value_or(std::vector<TNamedValues>());
    std::vector<std::unique_ptr<TSettings>> items;
    items.reserve(entries.size());
    for (TNamedValues& entry : entries) {
        // The entry name becomes the item name in the local 8-bit encoding, which TItemKeyPaths
        // converts back with fromLocal8Bit when building paths.
        auto settings = std::make_unique<TSettings>(AStore, entry.Name.toLocal8Bit());
        // If LoadValues raises, the exception leaves this function and the items already built are
        // destroyed with the local vector.
        LoadValues(*settings, TItemValues::Read(*AStore, ASection, settings->ItemName(), AKeys,
                                                std::move(entry.Values)));
        items.push_back(std::move(settings));
    }
    return items;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TCheckServerSettings::TCheckServerSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

void TCheckServerSettings::Load() {
    LoadValues(*this, TItemValues(*FConfiguration, ServersSection, FItemName, ServerKeys));
}

std::vector<std::unique_ptr<TCheckServerSettings>>
TCheckServerSettings::LoadAll(const ICommonOptionsPtr& AConfiguration) {
    return LoadSection<TCheckServerSettings>(AConfiguration, ServersSection, ServerKeys);
}

void TCheckServerSettings::SavePinnedPublicKey() const {
    ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, ServersSection, FItemName);
    const QString path = keyPath(PinnedPublicKeyKey);
    // An empty pin removes the key instead of storing an empty text. DeleteItem runs only when the
    // key exists, so clearing a pin that was never stored writes nothing.
    if (!FPinnedPublicKey.isEmpty())
        store.SetValue(path, FPinnedPublicKey);
    else if (store.ValueExists(path))
        store.DeleteItem(path);
}

void TCheckServerSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, ServersSection, FItemName);
    // Active is written as the flag's text and the interval as an integer; ReadBool and
    // ReadInterval read both back.
    store.SetValue(keyPath(ActiveKey), BoolToText(FActive));
    store.SetValue(keyPath(URLKey), FURL);
    store.SetValue(keyPath(IntervalKey), FTimeIntervalMinutes);
    store.SetValue(keyPath(UsernameKey), FUsername);
    store.SetValue(keyPath(PasswordKey), FPassword);
    // Going through SavePinnedPublicKey means an empty pin deletes the key rather than leaving an
    // empty entry behind.
    SavePinnedPublicKey();
}

// ---------------------------------------------------------------------------------------------

TCheckSiteSettings::TCheckSiteSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

void TCheckSiteSettings::Load() {
    LoadValues(*this, TItemValues(*FConfiguration, SitesSection, FItemName, SiteKeys));
}

std::vector<std::unique_ptr<TCheckSiteSettings>>
TCheckSiteSettings::LoadAll(const ICommonOptionsPtr& AConfiguration) {
    return LoadSection<TCheckSiteSettings>(AConfiguration, SitesSection, SiteKeys);
}

void TCheckSiteSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, SitesSection, FItemName);
    store.SetValue(keyPath(ActiveKey), BoolToText(FActive));
    store.SetValue(keyPath(URLKey), FURL);
    store.SetValue(keyPath(IntervalKey), FTimeIntervalMinutes);
    store.SetValue(keyPath(CodeToCheckKey), FCheckCode);
    store.SetValue(keyPath(XPathToCheckKey), FXPathToCheck);
    store.SetValue(keyPath(AwaitingXMLResponseKey), FAwaitingXMLResponse);
    store.SetValue(keyPath(UsernameKey), FUserName);
    store.SetValue(keyPath(PasswordKey), FPassword);
}

// ---------------------------------------------------------------------------------------------

TCheckStatusRecord::TCheckStatusRecord() {
    FData.CurrentStatusSuccess = true;
    FData.CurrentStatusText = QStringLiteral("Initial state");
    FData.LastCheckDT = CurrentDateTime();
}

QDateTime TCheckStatusRecord::NextCheckDT() const {
    // Each getter locks for its own field only, so two getters in a row may straddle an Update. A
    // reader that needs several fields together uses Snapshot.
    std::lock_guard guard(FLock);
    return FData.NextCheckDT;
}

QDateTime TCheckStatusRecord::LastCheckDT() const {
    std::lock_guard guard(FLock);
    return FData.LastCheckDT;
}

QDateTime TCheckStatusRecord::LastSuccessDT() const {
    std::lock_guard guard(FLock);
    return FData.LastSuccessDT;
}

qint32 TCheckStatusRecord::DowntimeMinutes() const {
    std::lock_guard guard(FLock);
    return FData.DowntimeMinutes;
}

QString TCheckStatusRecord::CurrentStatusText() const {
    std::lock_guard guard(FLock);
    return FData.CurrentStatusText;
}

bool TCheckStatusRecord::CurrentStatusSuccess() const {
    std::lock_guard guard(FLock);
    return FData.CurrentStatusSuccess;
}

TCheckStatusData TCheckStatusRecord::Snapshot() const {
    std::lock_guard guard(FLock);
    // The copy is made while the lock is held, so the caller reads a consistent outcome after the
    // lock is released.
    return FData;
}

#include "remoteclient/core/CheckSettings.h"

#include "common/Clock.h"

namespace {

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

bool ReadBool(const ICommonOptions& AConfiguration, const QString& APath) {
    return TextToBoolDef(AConfiguration.GetAsWideStringDef(APath, BoolToText(false)), false);
}

// A stored text is a decimal whole number; blanks around it and a sign are accepted, anything
// else (fractions, an empty text, a number out of the 32-bit range) is a conversion error.
qint32 ReadInterval(const ICommonOptions& AConfiguration, const QString& APath) {
    const QVariant value = AConfiguration.GetValueDef(APath, DefaultIntervalMinutes);
    if (value.typeId() == QMetaType::Int)
        return value.toInt();
    const QString text = value.toString();
    bool ok = false;
    const qint32 result = QStringView(text).trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(
            QStringLiteral("\"%1\" is not a valid whole number (%2)").arg(text, APath));
    return result;
}

// The paths of one item's keys, joined as the store's BuildPath joins the item's path and a key.
class TItemKeyPaths {
public:
    TItemKeyPaths(const ICommonOptions& AStore, const QString& ASection,
                  const QByteArray& AItemName)
        : FItemPath(AStore.IncludeTrailingDelimiter(
              AStore.BuildPath({ASection, QString::fromLocal8Bit(AItemName)}))) {}

    QString operator()(const QString& AKey) const { return FItemPath + AKey; }

private:
    const QString FItemPath;
};

} // namespace

// ---------------------------------------------------------------------------------------------

TCheckServerSettings::TCheckServerSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

void TCheckServerSettings::Load() {
    const ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, ServersSection, FItemName);
    FActive = ReadBool(store, keyPath(ActiveKey));
    FURL = store.GetAsWideStringDef(keyPath(URLKey), QString());
    FTimeIntervalMinutes = ReadInterval(store, keyPath(IntervalKey));
    FUsername = store.GetAsWideStringDef(keyPath(UsernameKey), QString());
    FPassword = store.GetAsWideStringDef(keyPath(PasswordKey), QString());
    FPinnedPublicKey = store.GetAsWideStringDef(keyPath(PinnedPublicKeyKey), QString()).trimmed();
}

void TCheckServerSettings::SavePinnedPublicKey() const {
    ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, ServersSection, FItemName);
    const QString path = keyPath(PinnedPublicKeyKey);
    if (!FPinnedPublicKey.isEmpty())
        store.SetValue(path, FPinnedPublicKey);
    else if (store.ValueExists(path))
        store.DeleteItem(path);
}

void TCheckServerSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, ServersSection, FItemName);
    store.SetValue(keyPath(ActiveKey), BoolToText(FActive));
    store.SetValue(keyPath(URLKey), FURL);
    store.SetValue(keyPath(IntervalKey), FTimeIntervalMinutes);
    store.SetValue(keyPath(UsernameKey), FUsername);
    store.SetValue(keyPath(PasswordKey), FPassword);
    SavePinnedPublicKey();
}

// ---------------------------------------------------------------------------------------------

TCheckSiteSettings::TCheckSiteSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

void TCheckSiteSettings::Load() {
    const ICommonOptions& store = *FConfiguration;
    TItemKeyPaths keyPath(store, SitesSection, FItemName);
    FActive = ReadBool(store, keyPath(ActiveKey));
    FURL = store.GetAsWideStringDef(keyPath(URLKey), QString());
    FTimeIntervalMinutes = ReadInterval(store, keyPath(IntervalKey));
    FCheckCode = store.GetAsWideStringDef(keyPath(CodeToCheckKey), QString());
    FXPathToCheck = store.GetAsWideStringDef(keyPath(XPathToCheckKey), QString());
    FAwaitingXMLResponse = store.GetAsWideStringDef(keyPath(AwaitingXMLResponseKey), QString());
    FUserName = store.GetAsWideStringDef(keyPath(UsernameKey), QString());
    FPassword = store.GetAsWideStringDef(keyPath(PasswordKey), QString());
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
    return FData;
}

#include "CheckSettings.h"

#include "Clock.h"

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
    const qint32 result = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(
            QStringLiteral("\"%1\" is not a valid whole number (%2)").arg(text, APath));
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TCheckServerSettings::TCheckServerSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

QString TCheckServerSettings::KeyPath(const QString& AKey) const {
    return FConfiguration->BuildPath({ServersSection, QString::fromLocal8Bit(FItemName), AKey});
}

void TCheckServerSettings::Load() {
    const ICommonOptions& store = *FConfiguration;
    FActive = ReadBool(store, KeyPath(ActiveKey));
    FURL = store.GetAsWideStringDef(KeyPath(URLKey), QString());
    FTimeIntervalMinutes = ReadInterval(store, KeyPath(IntervalKey));
    FUsername = store.GetAsWideStringDef(KeyPath(UsernameKey), QString());
    FPassword = store.GetAsWideStringDef(KeyPath(PasswordKey), QString());
}

void TCheckServerSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    store.SetValue(KeyPath(ActiveKey), BoolToText(FActive));
    store.SetValue(KeyPath(URLKey), FURL);
    store.SetValue(KeyPath(IntervalKey), FTimeIntervalMinutes);
    store.SetValue(KeyPath(UsernameKey), FUsername);
    store.SetValue(KeyPath(PasswordKey), FPassword);
}

// ---------------------------------------------------------------------------------------------

TCheckSiteSettings::TCheckSiteSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

QString TCheckSiteSettings::KeyPath(const QString& AKey) const {
    return FConfiguration->BuildPath({SitesSection, QString::fromLocal8Bit(FItemName), AKey});
}

void TCheckSiteSettings::Load() {
    const ICommonOptions& store = *FConfiguration;
    FActive = ReadBool(store, KeyPath(ActiveKey));
    FURL = store.GetAsWideStringDef(KeyPath(URLKey), QString());
    FTimeIntervalMinutes = ReadInterval(store, KeyPath(IntervalKey));
    FCheckCode = store.GetAsWideStringDef(KeyPath(CodeToCheckKey), QString());
    FXPathToCheck = store.GetAsWideStringDef(KeyPath(XPathToCheckKey), QString());
    FAwaitingXMLResponse = store.GetAsWideStringDef(KeyPath(AwaitingXMLResponseKey), QString());
    FUserName = store.GetAsWideStringDef(KeyPath(UsernameKey), QString());
    FPassword = store.GetAsWideStringDef(KeyPath(PasswordKey), QString());
}

void TCheckSiteSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    store.SetValue(KeyPath(ActiveKey), BoolToText(FActive));
    store.SetValue(KeyPath(URLKey), FURL);
    store.SetValue(KeyPath(IntervalKey), FTimeIntervalMinutes);
    store.SetValue(KeyPath(CodeToCheckKey), FCheckCode);
    store.SetValue(KeyPath(XPathToCheckKey), FXPathToCheck);
    store.SetValue(KeyPath(AwaitingXMLResponseKey), FAwaitingXMLResponse);
    store.SetValue(KeyPath(UsernameKey), FUserName);
    store.SetValue(KeyPath(PasswordKey), FPassword);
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

#include "CheckSettings.h"

#include "Clock.h"

namespace {

constexpr int DefaultIntervalMinutes = 10;

QString BuildKeyPath(const ICommonOptions& AConfiguration, const char* ASection,
                     const QByteArray& AItemName, const char* AKey) {
    return AConfiguration.BuildPath({QString::fromLatin1(ASection),
                                     QString::fromLocal8Bit(AItemName), QString::fromLatin1(AKey)});
}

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

QString TCheckServerSettings::KeyPath(const char* AKey) const {
    return BuildKeyPath(*FConfiguration, SectionName, FItemName, AKey);
}

void TCheckServerSettings::Load() {
    const ICommonOptions& store = *FConfiguration;
    FActive = ReadBool(store, KeyPath("Active"));
    FURL = store.GetAsWideStringDef(KeyPath("URL"), QString());
    FTimeIntervalMinutes = ReadInterval(store, KeyPath("CheckIntervalMinutes"));
    FUsername = store.GetAsWideStringDef(KeyPath("Username"), QString());
    FPassword = store.GetAsWideStringDef(KeyPath("Password"), QString());
}

void TCheckServerSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    store.SetValue(KeyPath("Active"), BoolToText(FActive));
    store.SetValue(KeyPath("URL"), FURL);
    store.SetValue(KeyPath("CheckIntervalMinutes"), FTimeIntervalMinutes);
    store.SetValue(KeyPath("Username"), FUsername);
    store.SetValue(KeyPath("Password"), FPassword);
}

// ---------------------------------------------------------------------------------------------

TCheckSiteSettings::TCheckSiteSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName)
    : FTimeIntervalMinutes(DefaultIntervalMinutes), FActive(false),
      FConfiguration(std::move(AConfiguration)), FItemName(std::move(AItemName)) {}

QString TCheckSiteSettings::KeyPath(const char* AKey) const {
    return BuildKeyPath(*FConfiguration, SectionName, FItemName, AKey);
}

void TCheckSiteSettings::Load() {
    const ICommonOptions& store = *FConfiguration;
    FActive = ReadBool(store, KeyPath("Active"));
    FURL = store.GetAsWideStringDef(KeyPath("URL"), QString());
    FTimeIntervalMinutes = ReadInterval(store, KeyPath("CheckIntervalMinutes"));
    FCheckCode = store.GetAsWideStringDef(KeyPath("CodeToCheck"), QString());
    FXPathToCheck = store.GetAsWideStringDef(KeyPath("XPathToCheck"), QString());
    FAwaitingXMLResponse = store.GetAsWideStringDef(KeyPath("AwaitingXMLResponse"), QString());
    FUserName = store.GetAsWideStringDef(KeyPath("Username"), QString());
    FPassword = store.GetAsWideStringDef(KeyPath("Password"), QString());
}

void TCheckSiteSettings::Save() const {
    ICommonOptions& store = *FConfiguration;
    store.SetValue(KeyPath("Active"), BoolToText(FActive));
    store.SetValue(KeyPath("URL"), FURL);
    store.SetValue(KeyPath("CheckIntervalMinutes"), FTimeIntervalMinutes);
    store.SetValue(KeyPath("CodeToCheck"), FCheckCode);
    store.SetValue(KeyPath("XPathToCheck"), FXPathToCheck);
    store.SetValue(KeyPath("AwaitingXMLResponse"), FAwaitingXMLResponse);
    store.SetValue(KeyPath("Username"), FUserName);
    store.SetValue(KeyPath("Password"), FPassword);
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

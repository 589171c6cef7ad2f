/*
 * Builds the one table of service settings and gives typed access to the INI store through it.
 * Every read and write helper finds its row by Id, asserts that the row's kind matches the call,
 * and passes the row's section, name and default on to TMemIniFile. A key's place in the file and
 * its fallback are therefore defined in one spot.
 */
#include "settings/ServiceSettings.h"

#include "common/Errors.h"

#include <QDir>

QString ServiceSettingsFileName() {
    return QStringLiteral("HarrowfieldVigilon.ini");
}

QString ServiceSettingsFilePath(const QString& AExecutableFolder) {
    return QDir(AExecutableFolder).filePath(ServiceSettingsFileName());
}

namespace {

// Applied to the three memory keys. The upper end stays below the largest int, 2147483647, so
// every value in range can be read back by ReadInteger.
const TIntegerBounds MemoryBounds{0, 2000000000};

std::vector<TServiceSettingKey> MakeKeyTable() {
    using K = TServiceKey;
    using T = TSettingKind;
    using P = TSettingsPage;
    const QString remote = QStringLiteral("Remote");
    const QString memory = QStringLiteral("Memory");
    const QString behaviour = QStringLiteral("Behaviour");
    // Row order is the file order and each page's write order, since TMemIniFile appends new keys
    // and sections in the order they are written. Login and Password carry an invalid QVariant, so
    // ReadTextSetting takes their default from its caller.
    return {
        {K::RemoteEnabled, remote, QStringLiteral("Enabled"), T::Boolean, P::Remote, false, {}},
        {K::RemotePort, remote, QStringLiteral("Port"), T::Integer, P::Remote, 3745, {}},
        {K::RemoteLogin, remote, QStringLiteral("Login"), T::Text, P::Remote, QVariant(), {}},
        {K::RemotePassword, remote, QStringLiteral("Password"), T::Text, P::Remote, QVariant(), {}},
        {K::RemotePagesFolder,
         remote,
         QStringLiteral("PagesFolder"),
         T::Text,
         P::Remote,
         QStringLiteral("pages\\"),
         {}},
        {K::RemoteUseSSL, remote, QStringLiteral("UseSSL"), T::Boolean, P::Remote, true, {}},
        {K::RemoteRootCertFile,
         remote,
         QStringLiteral("RootCertFile"),
         T::Text,
         P::Remote,
         QStringLiteral("cert.pem"),
         {}},
        {K::RemoteCertFile,
         remote,
         QStringLiteral("CertFile"),
         T::Text,
         P::Remote,
         QStringLiteral("ssllocalhost.cer"),
         {}},
        {K::RemoteKeyFile,
         remote,
         QStringLiteral("KeyFile"),
         T::Text,
         P::Remote,
         QStringLiteral("ssllocalhost.key"),
         {}},
        {K::MemoryRebootOnOverflowEnabled,
         memory,
         QStringLiteral("RebootOnOverflowEnabled"),
         T::Boolean,
         P::MemoryOverflow,
         false,
         {}},
        {K::MemoryCheckBytes, memory, QStringLiteral("CheckBytes"), T::Integer, P::MemoryOverflow,
         1024000, MemoryBounds},
        {K::MemoryCheckIntervalMSec, memory, QStringLiteral("CheckIntervalMSec"), T::Integer,
         P::MemoryOverflow, 30000, MemoryBounds},
        {K::MemoryInitialReserveBytes, memory, QStringLiteral("InitialReserveBytes"), T::Integer,
         P::ServiceStart, 10240000, MemoryBounds},
        {K::BehaviourDisableShutdown,
         behaviour,
         QStringLiteral("DisableShutdown"),
         T::Boolean,
         P::Behaviour,
         false,
         {}},
    };
}

const TServiceSettingKey& KeyOfKind(TServiceKey AKey, TSettingKind AKind) {
    const TServiceSettingKey& key = ServiceSettingKey(AKey);
    VIGILON_ASSERT(key.Kind == AKind,
                   QStringLiteral("Setting \"%1\" is of another type").arg(key.Name));
    return key;
}

} // namespace

const std::vector<TServiceSettingKey>& ServiceSettingKeys() {
    // Built on first use; a function-local static is initialised once, even when several threads
    // call at the same time.
    static const std::vector<TServiceSettingKey> keys = MakeKeyTable();
    return keys;
}

const TServiceSettingKey& ServiceSettingKey(TServiceKey AKey) {
    for (const TServiceSettingKey& key : ServiceSettingKeys())
        if (key.Id == AKey)
            return key;
    // Reached only for an Id that has no row in the table.
    RaiseAssertion(QStringLiteral("Unknown service setting"), __FILE__, __LINE__);
}

std::vector<TServiceSettingKey> SettingsPageKeys(TSettingsPage APage) {
    std::vector<TServiceSettingKey> keys;
    // Copies the matching rows in table order, so a page loads and saves in the sequence the table
    // lists.
    for (const TServiceSettingKey& key : ServiceSettingKeys())
        if (key.Page == APage)
            keys.push_back(key);
    return keys;
}

bool ReadBoolSetting(const TMemIniFile& AOptions, TServiceKey AKey) {
    const TServiceSettingKey& key = KeyOfKind(AKey, TSettingKind::Boolean);
    // A missing UseSSL key reads as the row's true.
    return AOptions.ReadBool(key.Section, key.Name, key.Default.toBool());
}

int ReadIntegerSetting(const TMemIniFile& AOptions, TServiceKey AKey) {
    const TServiceSettingKey& key = KeyOfKind(AKey, TSettingKind::Integer);
    // Bounds are not applied here: a CheckBytes of -5 in the file comes back as -5, and only a
    // text that does not parse gives the table's default.
    return AOptions.ReadInteger(key.Section, key.Name, key.Default.toInt());
}

QString ReadTextSetting(const TMemIniFile& AOptions, TServiceKey AKey,
                        const QString& AGeneratedDefault) {
    const TServiceSettingKey& key = KeyOfKind(AKey, TSettingKind::Text);
    // A row default wins even over a non-empty AGeneratedDefault. For Login and Password, an empty
    // AGeneratedDefault makes an absent key read as the empty text.
    const QString fallback = key.Default.isValid() ? key.Default.toString() : AGeneratedDefault;
    return AOptions.ReadString(key.Section, key.Name, fallback);
}

void WriteBoolSetting(TMemIniFile& AOptions, TServiceKey AKey, bool AValue) {
    const TServiceSettingKey& key = KeyOfKind(AKey, TSettingKind::Boolean);
    // Stored as "True" or "False", the text that ReadBool matches.
    AOptions.WriteBool(key.Section, key.Name, AValue);
}

void WriteIntegerSetting(TMemIniFile& AOptions, TServiceKey AKey, int AValue) {
    const TServiceSettingKey& key = KeyOfKind(AKey, TSettingKind::Integer);
    AOptions.WriteInteger(key.Section, key.Name, AValue);
}

void WriteTextSetting(TMemIniFile& AOptions, TServiceKey AKey, const QString& AValue) {
    const TServiceSettingKey& key = KeyOfKind(AKey, TSettingKind::Text);
    AOptions.WriteString(key.Section, key.Name, AValue);
}

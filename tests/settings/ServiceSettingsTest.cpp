/*
 * Tests for the service settings helpers built on TMemIniFile. These are typed reads and writes
 * keyed by TServiceKey, their defaults, the key lists of each settings page, and a minimal page
 * reached through the ISettingsFrame interface. The fixture writes the given bytes to the service
 * settings file in a temporary folder and opens a store on it. The login and password text
 * settings take their default from the caller.
 */
#include "settings/ServiceSettings.h"
#include "settings/SettingsFrame.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ServiceSettingsTest : public ::testing::Test {
protected:
    // The write happens before the store is built, because the store takes its content from the
    // file when it is constructed.
    TMemIniFile StoreWith(const QByteArray& AText) {
        QFile file(FPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AText);
        file.close();
        return TMemIniFile(FPath);
    }

    QTemporaryDir FDir;
    // FPath must stay declared after FDir. Members are initialised in declaration order, so moving
    // it up would call filePath on a QTemporaryDir that has not been constructed yet.
    QString FPath = FDir.filePath(ServiceSettingsFileName());
};

// With no keys at all, every setting returns its own default, and login and password return the
// default passed in by the caller. The pages folder default ends in a single backslash, written
// escaped.
TEST_F(ServiceSettingsTest, EmptyFileGivesTheDefaults) {
    const TMemIniFile ini = StoreWith("");
    using K = TServiceKey;
    EXPECT_FALSE(ReadBoolSetting(ini, K::RemoteEnabled));
    EXPECT_EQ(ReadIntegerSetting(ini, K::RemotePort), 3745);
    EXPECT_EQ(ReadTextSetting(ini, K::RemoteLogin, "generated-user"), "generated-user");
    EXPECT_EQ(ReadTextSetting(ini, K::RemotePassword, "generated-password"), "generated-password");
    EXPECT_EQ(ReadTextSetting(ini, K::RemotePagesFolder), "pages\\");
    EXPECT_TRUE(ReadBoolSetting(ini, K::RemoteUseSSL));
    EXPECT_EQ(ReadTextSetting(ini, K::RemoteRootCertFile), "cert.pem");
    EXPECT_EQ(ReadTextSetting(ini, K::RemoteCertFile), "ssllocalhost.cer");
    EXPECT_EQ(ReadTextSetting(ini, K::RemoteKeyFile), "ssllocalhost.key");
    EXPECT_FALSE(ReadBoolSetting(ini, K::MemoryRebootOnOverflowEnabled));
    EXPECT_EQ(ReadIntegerSetting(ini, K::MemoryCheckBytes), 1024000);
    EXPECT_EQ(ReadIntegerSetting(ini, K::MemoryCheckIntervalMSec), 30000);
    EXPECT_EQ(ReadIntegerSetting(ini, K::MemoryInitialReserveBytes), 10240000);
    EXPECT_FALSE(ReadBoolSetting(ini, K::BehaviourDisableShutdown));
}

// The helpers follow the store's rules. "TRUE" reads true while "1" reads false. "$0EA1" and
// "0x0EA1" both read as 3745. An empty Login yields "" rather than the caller's default. The
// unreadable "soon" falls back to the setting's default of 30000.
TEST_F(ServiceSettingsTest, ValuesAsThePagesShowThem) {
    const TMemIniFile ini = StoreWith("[remote]\n"
                                      "ENABLED=TRUE\n"
                                      "Port=$0EA1\n"
                                      "Login=\n"
                                      "UseSSL=1\n"
                                      "[Memory]\n"
                                      "CheckBytes=0x0EA1\n"
                                      "CheckIntervalMSec=soon\n");
    using K = TServiceKey;
    EXPECT_TRUE(ReadBoolSetting(ini, K::RemoteEnabled));
    EXPECT_EQ(ReadIntegerSetting(ini, K::RemotePort), 3745);
    EXPECT_EQ(ReadTextSetting(ini, K::RemoteLogin, "generated"), "");
    EXPECT_FALSE(ReadBoolSetting(ini, K::RemoteUseSSL));
    EXPECT_EQ(ReadIntegerSetting(ini, K::MemoryCheckBytes), 3745);
    EXPECT_EQ(ReadIntegerSetting(ini, K::MemoryCheckIntervalMSec), 30000);
}

// Each key of each page is read back and written in turn, with the switch covering all three
// kinds. Sections appear in the order they are first written. Memory begins with
// InitialReserveBytes because it is the first Memory key written, and the "gen" default fills both
// login and password.
TEST_F(ServiceSettingsTest, PagesSavedInItemOrderWriteTheDocumentedLayout) {
    TMemIniFile ini = StoreWith("");
    for (TSettingsPage page : {TSettingsPage::Behaviour, TSettingsPage::ServiceStart,
                               TSettingsPage::MemoryOverflow, TSettingsPage::Remote}) {
        for (const TServiceSettingKey& key : SettingsPageKeys(page)) {
            switch (key.Kind) {
            case TSettingKind::Boolean:
                WriteBoolSetting(ini, key.Id, ReadBoolSetting(ini, key.Id));
                break;
            case TSettingKind::Integer:
                WriteIntegerSetting(ini, key.Id, ReadIntegerSetting(ini, key.Id));
                break;
            case TSettingKind::Text:
                WriteTextSetting(ini, key.Id, ReadTextSetting(ini, key.Id, "gen"));
                break;
            }
        }
    }
    EXPECT_EQ(ini.Text(), QStringLiteral("[Behaviour]\n"
                                         "DisableShutdown=False\n"
                                         "\n"
                                         "[Memory]\n"
                                         "InitialReserveBytes=10240000\n"
                                         "RebootOnOverflowEnabled=False\n"
                                         "CheckBytes=1024000\n"
                                         "CheckIntervalMSec=30000\n"
                                         "\n"
                                         "[Remote]\n"
                                         "Enabled=False\n"
                                         "Port=3745\n"
                                         "Login=gen\n"
                                         "Password=gen\n"
                                         "PagesFolder=pages\\\n"
                                         "UseSSL=True\n"
                                         "RootCertFile=cert.pem\n"
                                         "CertFile=ssllocalhost.cer\n"
                                         "KeyFile=ssllocalhost.key\n"
                                         "\n"));
}

// The smallest page: the "Behaviour" page, reached as the window reaches it.
class TBehaviourPage : public QObject, public ISettingsFrame {
    Q_OBJECT
    Q_INTERFACES(ISettingsFrame)
public:
    // Load and Save touch only BehaviourDisableShutdown, so saving this page must leave every
    // other key alone.
    void Load(const TMemIniFile& AOptions) override {
        DisableShutdown = ReadBoolSetting(AOptions, TServiceKey::BehaviourDisableShutdown);
    }
    void Save(TMemIniFile& AOptions) override {
        WriteBoolSetting(AOptions, TServiceKey::BehaviourDisableShutdown, DisableShutdown);
    }
    bool DisableShutdown = false;
};

// The hand-written file uses spellings the helpers would never write, such as "0x10" and "yes".
// After saving this one page, those values stay verbatim and the section order is kept. Only
// DisableShutdown becomes "True", while the comment is dropped and blank lines are added after
// each section.
TEST_F(ServiceSettingsTest, SavingOnePageLeavesTheOtherKeysAsTheyWere) {
    TMemIniFile ini = StoreWith("; written by hand\n"
                                "[Remote]\n"
                                "Port=0x10\n"
                                "Enabled=yes\n"
                                "[Behaviour]\n"
                                "DisableShutdown=false\n"
                                "[Memory]\n"
                                "CheckBytes=7\n");
    TBehaviourPage page;
    QObject* asObject = &page;
    // The cast only succeeds because of Q_INTERFACES and the moc file included at the end, so a
    // null result means the interface was not registered.
    ISettingsFrame* frame = qobject_cast<ISettingsFrame*>(asObject);
    ASSERT_NE(frame, nullptr);
    frame->Load(ini);
    page.DisableShutdown = true;
    frame->Save(ini);
    ini.UpdateFile();

    EXPECT_EQ(TMemIniFile(FPath).Text(), QStringLiteral("[Remote]\n"
                                                        "Port=0x10\n"
                                                        "Enabled=yes\n"
                                                        "\n"
                                                        "[Behaviour]\n"
                                                        "DisableShutdown=True\n"
                                                        "\n"
                                                        "[Memory]\n"
                                                        "CheckBytes=7\n"
                                                        "\n"));
}

} // namespace

#include "ServiceSettingsTest.moc"

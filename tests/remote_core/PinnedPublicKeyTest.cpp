// Trust on first use for servers over TLS: the first successful report pins the server's public
// key in the settings file; a server presenting another key is refused during the handshake, so
// that no request (and no password) ever reaches it; trusting the new key recovers.
#include "common/XMLTools.h"
#include "remote_core/MonitorTestSupport.h"
#include "remoteclient/core/HttpRequests.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "support/TestHttpServer.h"
#include "support/TestRawPeers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The pin of a certificate's key as the openssl tool prints it (the line the README shows).
QString OpensslPin(const TestCertificate& ACertificate) {
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("openssl x509 -in '%1' -pubkey -noout | openssl pkey -pubin "
                                "-outform der | openssl dgst -sha256 -binary | openssl enc -base64")
                     .arg(ACertificate.CertificateFile())});
    EXPECT_TRUE(shell.waitForFinished(30000));
    return QStringLiteral("sha256//") +
           QString::fromLatin1(shell.readAllStandardOutput()).trimmed();
}

// A service over TLS with its own key: report and reboot for admin/secret.
class TTlsService {
public:
    TTlsService() : FServer(FCertificate) {
        FServer.Routes().Get(R"((.*)/Report)",
                             [](const httplib::Request& ARequest, httplib::Response& AResponse) {
                                 if (HasBasicCredentials(ARequest, "admin", "secret"))
                                     AResponse.set_content(ReportXml("12:00:00"), "text/xml");
                                 else
                                     AResponse.status = 401;
                             });
        FServer.Routes().Get(R"((.*)/Reboot)", [](const httplib::Request&, httplib::Response& A) {
            A.set_content("Reboot requested\n", "text/plain");
        });
        FServer.Start();
    }
    QString URL() const { return FServer.BaseURL(); }
    QString Pin() const { return OpensslPin(FCertificate); }
    size_t Requests() const { return FServer.Requests().size(); }

private:
    TestCertificate FCertificate;
    TestHttpServer FServer;
};

class PinnedPublicKeyTest : public ::testing::Test {
protected:
    void Load(const std::vector<TServerSpec>& AServers, const QString& APin = {}) {
        QFile::remove(SettingsPath);
        WriteSettingsFile(SettingsPath, AServers, {});
        if (!APin.isEmpty())
            SetPinInFile(APin);
        if (!Monitor) {
            TRemoteClientMonitor::TOptions options;
            options.SettingsPath = SettingsPath;
            Monitor = std::make_unique<TRemoteClientMonitor>(Tray, Window, options);
            Monitor->bbDisconnectClick();
        }
        Monitor->LoadSettings();
        ASSERT_TRUE(WaitUntil([this] { return Monitor->ChecksInFlight() == 0; }));
    }
    // The first server's pin as the file holds it.
    QString PinInFile() {
        TXMLOptions file(SettingsPath);
        return file.GetAsWideStringDef(QStringLiteral("Servers/Server1/PinnedPublicKey"),
                                       QString());
    }
    void SetPinInFile(const QString& APin) {
        TXMLOptions file(SettingsPath);
        if (APin.isEmpty())
            file.DeleteItem(QStringLiteral("Servers/Server1/PinnedPublicKey"));
        else
            file.SetValue(QStringLiteral("Servers/Server1/PinnedPublicKey"), APin);
        file.Save();
    }
    QString StatusOf(const QString& ALink) {
        for (int i = 0; i < Monitor->StatusTable().Count(); ++i)
            if (Monitor->StatusTable().At(i)->Cell(0) == ALink)
                return Monitor->StatusTable().At(i)->Object()->Record().CurrentStatusText();
        return QStringLiteral("(no row)");
    }
    IServerStatus& ServerStatusOf(const QString& ALink) {
        for (int i = 0; i < Monitor->StatusTable().Count(); ++i)
            if (Monitor->StatusTable().At(i)->Cell(0) == ALink)
                return *Monitor->StatusTable().At(i)->Object()->ServerInterface();
        throw std::runtime_error("no row");
    }

    QTemporaryDir Folder;
    QString SettingsPath = Folder.filePath(QStringLiteral("Settings.xml"));
    TMemoryTray Tray;
    TScriptedWindow Window;
    std::unique_ptr<TRemoteClientMonitor> Monitor;
};

const QString Reported = ReportStatusText(QStringLiteral("12:00:00"));

} // namespace

TEST_F(PinnedPublicKeyTest, FirstSuccessPinsAndANewKeyGetsNothingUntilTrusted) {
    TTlsService service;
    Load({{service.URL(), true, 10, QStringLiteral("admin"), QStringLiteral("secret")}});
    EXPECT_EQ(StatusOf(service.URL()), Reported);
    EXPECT_EQ(PinInFile(), service.Pin());
    EXPECT_EQ(Monitor->ServerList().At(0)->Object()->PinnedPublicKey(), service.Pin());
    // Only that key was written: the row was not rebuilt, no second check ran.
    EXPECT_EQ(service.Requests(), 1u);

    // The server's key is swapped: the item keeps its pin.
    const QString pinned = service.Pin();
    TTlsService swapped;
    Load({{swapped.URL(), true, 10, QStringLiteral("admin"), QStringLiteral("secret")}}, pinned);
    EXPECT_EQ(StatusOf(swapped.URL()), QStringLiteral("Certificate changed"));
    ServerStatusOf(swapped.URL()).Reboot();
    EXPECT_EQ(StatusOf(swapped.URL()), QStringLiteral("Certificate changed"));
    EXPECT_FALSE(ServerStatusOf(swapped.URL()).GetCurrentStatusSuccess());
    EXPECT_EQ(swapped.Requests(), 0u) << "a request, with its credentials, reached the new key";
    EXPECT_EQ(PinInFile(), pinned);

    // Trusting the new key (what the editor's action stores) recovers.
    Monitor->ServerList().At(0)->Object()->SetPinnedPublicKey(swapped.Pin());
    Monitor->SaveSettings();
    ASSERT_TRUE(WaitUntil([this] { return Monitor->ChecksInFlight() == 0; }));
    EXPECT_EQ(StatusOf(swapped.URL()), Reported);
    EXPECT_EQ(PinInFile(), swapped.Pin());
    ServerStatusOf(swapped.URL()).Reboot();
    EXPECT_EQ(StatusOf(swapped.URL()), QStringLiteral("Reboot initiated"));

    // Removing the key from the file resets the pin: the next success pins again.
    SetPinInFile(QString());
    Monitor->LoadSettings();
    ASSERT_TRUE(WaitUntil([this] { return Monitor->ChecksInFlight() == 0; }));
    EXPECT_EQ(PinInFile(), swapped.Pin());
}

// Keys learned in one pass are written together, and do not wait for the pass to end: a server
// that never answers keeps its check in flight, and the others' keys still reach the file.
TEST_F(PinnedPublicKeyTest, KeysReachTheFileWhileAnotherCheckHangs) {
    TTlsService service;
    TestRawPeers silent(TestRawPeers::TBehaviour::Silent, 1);
    const auto server = [](const QString& AURL) {
        return TServerSpec{AURL, true, 10, QStringLiteral("admin"), QStringLiteral("secret")};
    };
    WriteSettingsFile(SettingsPath,
                      {server(service.URL() + QStringLiteral("/a")),
                       server(service.URL() + QStringLiteral("/b")), server(silent.URL(0))},
                      {});
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = SettingsPath;
    Monitor = std::make_unique<TRemoteClientMonitor>(Tray, Window, options);
    Monitor->bbDisconnectClick();
    Monitor->LoadSettings();

    const auto pinsInFile = [this] {
        TXMLOptions file(SettingsPath);
        QStringList pins;
        for (const char* item : {"Server1", "Server2", "Server3"})
            pins << file.GetAsWideStringDef(
                QStringLiteral("Servers/%1/PinnedPublicKey").arg(QLatin1String(item)), QString());
        return pins;
    };
    const QString pin = service.Pin();
    EXPECT_TRUE(WaitUntil([&] {
        return pinsInFile() == QStringList({pin, pin, QString()});
    })) << pinsInFile().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(Monitor->ChecksInFlight(), 1) << "the silent server's check should still run";
}

TEST_F(PinnedPublicKeyTest, PlainHttpAndFailedReportsPinNothing) {
    TLocalServers plain;
    TTlsService service;
    Load({{plain.Base() + QStringLiteral("/ok"), true, 10, QStringLiteral("admin"),
           QStringLiteral("secret")},
          {service.URL(), true, 10, QStringLiteral("admin"), QStringLiteral("wrong")}});
    EXPECT_EQ(StatusOf(plain.Base() + QStringLiteral("/ok")), Reported);
    EXPECT_NE(StatusOf(service.URL()), Reported);
    TXMLOptions file(SettingsPath);
    EXPECT_FALSE(file.ValueExists(QStringLiteral("Servers/Server1/PinnedPublicKey")));
    EXPECT_FALSE(file.ValueExists(QStringLiteral("Servers/Server2/PinnedPublicKey")));
}

TEST(ServerPublicKeyPinTest, AHandshakeAloneReadsThePin) {
    TTlsService service;
    EXPECT_EQ(ReadServerPublicKeyPin(service.URL()), service.Pin().toLatin1());
    EXPECT_EQ(service.Requests(), 0u);
    TLocalServers plain;
    EXPECT_EQ(ReadServerPublicKeyPin(plain.Base()), std::nullopt);
    EXPECT_EQ(ReadServerPublicKeyPin(plain.Refused()), std::nullopt);
}

// Notifications through the desktop's notification service: a stand-in service on a private
// session bus records the calls; without the service, or with the setting off, the tray's own
// notification is shown.
#include "remoteclient/core/DesktopNotifications.h"

#include "common/XMLTools.h"
#include "remote_core/MonitorTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A dbus-daemon of the test's own, ended with the test.
class TPrivateSessionBus {
public:
    // Starts dbus-daemon with --print-address and takes its first output line as the bus address;
    // if it does not start or print within 10 s, the address stays empty, which the test asserts
    // on.
    TPrivateSessionBus() {
        FDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        if (FDaemon.waitForStarted(10000) && FDaemon.waitForReadyRead(10000))
            FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
    }
    // Terminates the daemon and waits up to 10 s for it, so the bus ends with the test.
    ~TPrivateSessionBus() {
        FDaemon.terminate();
        FDaemon.waitForFinished(10000);
    }
    // Each name opens a separate connection, so the service and the client are distinct peers on
    // the same bus.
    QDBusConnection Connect(const QString& AName) const {
        return QDBusConnection::connectToBus(FAddress, AName);
    }
    const QString& Address() const { return FAddress; }

private:
    QProcess FDaemon;
    QString FAddress;
};

struct TNotifyCall {
    QString AppName;
    uint ReplacesId;
    QString Summary;
    QString Body;
    QVariantMap Hints;
    int Timeout;
};

// The stand-in org.freedesktop.Notifications: records every Notify.
class TStandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<TNotifyCall> Calls;

public slots:
    // Takes the Notify arguments of the notifications interface but ignores the icon and actions;
    // the returned id is the call count, so ids start at 1.
    uint Notify(const QString& AAppName, uint AReplacesId, const QString&, const QString& ASummary,
                const QString& ABody, const QStringList&, const QVariantMap& AHints, int ATimeout) {
        Calls.push_back({AAppName, AReplacesId, ASummary, ABody, AHints, ATimeout});
        return uint(Calls.size());
    }
};

} // namespace

TEST(DesktopNotificationsTest, ChangesOfStateGoToTheServiceWhenItIsOnAndThere) {
    TPrivateSessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
    QDBusConnection service = bus.Connect(QStringLiteral("standin-notifications"));
    QDBusConnection client = bus.Connect(QStringLiteral("monitor"));
    ASSERT_TRUE(service.isConnected() && client.isConnected());

    TRecordingTray window;
    // The tray gets the client connection and falls back to window whenever it does not use the
    // desktop service.
    TDesktopNotifyingTray tray(window, client);

    // Off (the default): the monitor's own window.
    tray.ShowTrayNotification(QStringLiteral("http://a: Status Ok\r\n"), 3,
                              TTrayNotifyType::bfInfo);
    // The setting is off by default, so the window shows the notification.
    EXPECT_EQ(window.Shown.size(), 1u);

    // On, but no service on the bus: still the monitor's own window.
    tray.SetEnabled(true);
    tray.ShowTrayNotification(QStringLiteral("http://a: Check failed\r\n"), 5,
                              TTrayNotifyType::bfWarning);
    // Enabled, but no service is registered yet, so the window is still used.
    EXPECT_EQ(window.Shown.size(), 2u);

    TStandInNotifications standIn;
    // Exporting the object and claiming the service name is what lets later notifications reach
    // standIn instead of the window.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    tray.ShowTrayNotification(
        QStringLiteral("http://a: Check failed\r\nhttp://b: Check failed\r\n"), 5,
        TTrayNotifyType::bfWarning);
    tray.ShowTrayNotification(QStringLiteral("http://a: Status Ok\r\n"), 3,
                              TTrayNotifyType::bfInfo);
    // Calls arrive over the bus asynchronously, hence the wait of up to 10 s.
    ASSERT_TRUE(WaitUntil([&] { return standIn.Calls.size() == 2; }, 10000));
    EXPECT_EQ(window.Shown.size(), 2u);
    EXPECT_EQ(standIn.Calls[0].Summary, QStringLiteral("Vigilon Remote Client"));
    // CRLF line ends become LF and the trailing line break is dropped.
    EXPECT_EQ(standIn.Calls[0].Body,
              QStringLiteral("http://a: Check failed\nhttp://b: Check failed"));
    // The timeout is given in seconds and sent in milliseconds: 5 becomes 5000, 3 becomes 3000.
    EXPECT_EQ(standIn.Calls[0].Timeout, 5000);
    EXPECT_EQ(standIn.Calls[1].Timeout, 3000);
    // A warning is sent with urgency 1.
    EXPECT_EQ(standIn.Calls[0].Hints.value(QStringLiteral("urgency")).toInt(), 1);
    // Each notification is sent as new, replacing no earlier one.
    EXPECT_EQ(standIn.Calls[0].ReplacesId, 0u);
}

TEST(DesktopNotificationsTest, TheSettingIsARootKeyAndOffByDefault) {
    QTemporaryDir folder;
    // The store is an XML file in a temporary folder; a missing key reads as off, and writes store
    // True or False under the root key.
    TXMLOptions store(folder.filePath(QStringLiteral("Settings.xml")));
    EXPECT_FALSE(UseDesktopNotificationsSetting(store));
    SetUseDesktopNotificationsSetting(store, true);
    EXPECT_EQ(store.GetAsWideString(QStringLiteral("UseDesktopNotifications")),
              QStringLiteral("True"));
    EXPECT_TRUE(UseDesktopNotificationsSetting(store));
    SetUseDesktopNotificationsSetting(store, false);
    EXPECT_EQ(store.GetAsWideString(QStringLiteral("UseDesktopNotifications")),
              QStringLiteral("False"));
}

#include "DesktopNotificationsTest.moc"

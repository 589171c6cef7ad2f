// The monitor window's tray icon as a desktop's tray sees it. The suite runs on an X display with
// a StatusNotifierWatcher and a tray host on its own session bus (tests/fixtures/desktop-session.sh
// with the stand-in tray): the icon registers as a status notifier item, and this test reads its
// image and tool tip and clicks it over the bus, from a connection of its own as a host would.
#include "remote_ui/WindowTestSupport.h"
#include "remoteclient/ui/RemoteClientMain.h"
#include "remoteclient/ui/TrayIconHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <QtEndian>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// One image of an item's icon as the protocol carries it: ARGB32 in network byte order.
struct TBusPixmap {
    int Width = 0;
    int Height = 0;
    QByteArray Data;
};

std::vector<TBusPixmap> ReadPixmaps(const QDBusArgument& AArgument) {
    std::vector<TBusPixmap> pixmaps;
    AArgument.beginArray();
    while (!AArgument.atEnd()) {
        TBusPixmap pixmap;
        AArgument.beginStructure();
        AArgument >> pixmap.Width >> pixmap.Height >> pixmap.Data;
        AArgument.endStructure();
        pixmaps.push_back(pixmap);
    }
    AArgument.endArray();
    return pixmaps;
}

QImage ToImage(const TBusPixmap& APixmap) {
    QImage image(APixmap.Width, APixmap.Height, QImage::Format_ARGB32);
    if (APixmap.Data.size() != qsizetype(APixmap.Width) * APixmap.Height * 4)
        return {};
    const auto* pixels = reinterpret_cast<const uchar*>(APixmap.Data.constData());
    for (int y = 0; y < APixmap.Height; ++y)
        for (int x = 0; x < APixmap.Width; ++x)
            image.setPixel(x, y, qFromBigEndian<quint32>(pixels + 4 * (y * APixmap.Width + x)));
    return image;
}

// Equal up to the rounding of a trip through premultiplied alpha.
bool SameImage(const QImage& AShown, const QImage& AReference) {
    if (AShown.size() != AReference.size())
        return false;
    const QImage a = AShown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = AReference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > 2 || qAbs(qGreen(p) - qGreen(q)) > 2 ||
                qAbs(qBlue(p) - qBlue(q)) > 2 || qAbs(qAlpha(p) - qAlpha(q)) > 2)
                return false;
        }
    return true;
}

// The program's tray images, as drawn: the design icon and the three state icons.
const QStringList IconNames = {QStringLiteral("design"), QStringLiteral("empty"),
                               QStringLiteral("well"), QStringLiteral("failed")};

QImage ReferenceIcon(const QString& AName, int ASize) {
    return QImage(QStringLiteral(":/icons/tray-%1-%2.png").arg(AName).arg(ASize));
}

// Which of the program's tray images the item shows: the one that every image on the bus
// matches at its size; empty when none or more than one does.
QString ShownIcon(const std::vector<TBusPixmap>& APixmaps) {
    QStringList matching;
    for (const QString& name : IconNames) {
        bool all = !APixmaps.empty();
        for (const TBusPixmap& pixmap : APixmaps)
            all = all && SameImage(ToImage(pixmap), ReferenceIcon(name, pixmap.Width));
        if (all)
            matching << name;
    }
    return matching.size() == 1 ? matching.first() : QString();
}

// The desktop's side of the bus: a connection of its own that reads the watcher and the items and
// clicks them. Calls never block the event loop, which serves the item in this process.
class TTrayHostView {
public:
    TTrayHostView()
        : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("tray-host-view"))) {}
    ~TTrayHostView() { QDBusConnection::disconnectFromBus(QStringLiteral("tray-host-view")); }

    bool Connected() const { return FBus.isConnected(); }

    QDBusMessage Call(const QDBusMessage& AMessage) {
        QDBusPendingCall pending = FBus.asyncCall(AMessage, 60000);
        WaitFor([&] { return pending.isFinished(); }, 70000);
        return pending.reply();
    }

    QVariant Property(const QString& AService, const QString& APath, const QString& AInterface,
                      const QString& AName) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            AService, APath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << AInterface << AName;
        const QDBusMessage reply = Call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    // The items the watcher lists.
    QStringList Items() {
        return Property(WatcherService, WatcherPath, WatcherService,
                        QStringLiteral("RegisteredStatusNotifierItems"))
            .toStringList();
    }

    QVariant ItemProperty(const QString& AItem, const char* AName) {
        const qsizetype slash = AItem.indexOf(u'/');
        return Property(AItem.left(slash), AItem.mid(slash), ItemInterface, QLatin1String(AName));
    }

    QString ShownIcon(const QString& AItem) {
        const QVariant pixmaps = ItemProperty(AItem, "IconPixmap");
        if (!pixmaps.canConvert<QDBusArgument>())
            return QStringLiteral("(no IconPixmap)");
        return ::ShownIcon(ReadPixmaps(pixmaps.value<QDBusArgument>()));
    }

    // The tool tip's title; "(none)" when the item has no tool tip.
    QString ToolTipTitle(const QString& AItem) {
        const QVariant tip = ItemProperty(AItem, "ToolTip");
        if (!tip.canConvert<QDBusArgument>())
            return QStringLiteral("(none)");
        const QDBusArgument argument = tip.value<QDBusArgument>();
        QString iconName, title, text;
        argument.beginStructure();
        argument >> iconName;
        ReadPixmaps(argument);
        argument >> title >> text;
        argument.endStructure();
        return title;
    }

    // A click on the item, as the tray sends it.
    void Activate(const QString& AItem) {
        const qsizetype slash = AItem.indexOf(u'/');
        QDBusMessage activate = QDBusMessage::createMethodCall(
            AItem.left(slash), AItem.mid(slash), ItemInterface, QStringLiteral("Activate"));
        activate << 10 << 10;
        // The item goes away while it answers (the window hides its icon), so the answer may be
        // an error: what counts is what the click did.
        Call(activate);
    }

    uint OwnerProcess(const QString& AItem) {
        return FBus.interface()->servicePid(AItem.left(AItem.indexOf(u'/'))).value();
    }

private:
    QDBusConnection FBus;
};

class TrayOnSessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb")
            << "run through tests/fixtures/desktop-session.sh with QT_QPA_PLATFORM=xcb";
        ASSERT_TRUE(Host.Connected());
        TTrayIconHost::DesignIcon(); // the images are compiled in; this loads them
        // Every image of the program must be told apart from the others, or ShownIcon could not.
        for (const QString& name : IconNames)
            ASSERT_EQ(::ShownIcon({{16, 16, ToBus(ReferenceIcon(name, 16))}}), name);
    }

    static QByteArray ToBus(const QImage& AImage) {
        const QImage image = AImage.convertToFormat(QImage::Format_ARGB32);
        QByteArray data;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                uchar bytes[4];
                qToBigEndian<quint32>(image.pixel(x, y), bytes);
                data.append(reinterpret_cast<const char*>(bytes), 4);
            }
        return data;
    }

    TfmRemoteClientMain& Open() {
        TRemoteClientMonitor::TOptions options;
        options.SettingsPath = SettingsPath;
        Window = std::make_unique<TfmRemoteClientMain>(options);
        Window->Start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get(), 60000));
        return *Window;
    }
    bool WaitIdle() {
        return WaitFor([this] { return Window->Monitor().ChecksInFlight() == 0; }, 60000);
    }
    void HideToTray() {
        QTest::mouseClick(Window->findChild<QToolButton*>(QStringLiteral("sbHideToTray")),
                          Qt::LeftButton);
    }
    // The one item the watcher lists, once it does; empty after the time-out.
    QString WaitForItem() {
        QString item;
        WaitFor(
            [&] {
                const QStringList items = Host.Items();
                item = items.size() == 1 ? items.first() : QString();
                return !item.isEmpty();
            },
            60000);
        return item;
    }
    void Refresh(bool AFailing) {
        Servers.Failing = AFailing;
        Window->Monitor().StatusTable().At(0)->SetSelected(true);
        Window->Monitor().bbRefreshNowClick();
        ASSERT_TRUE(WaitIdle());
    }

    QTemporaryDir Dir;
    QString SettingsPath = Dir.filePath("Settings.xml");
    TSwitchableServer Servers;
    TTrayHostView Host;
    std::unique_ptr<TfmRemoteClientMain> Window;
};

// Hiding puts the icon in the tray as an active item of this process; a click on it there brings
// the window back on the display and takes the icon out of the tray.
TEST_F(TrayOnSessionBusTest, HideShowsTheItemAndItsClickRestoresTheWindow) {
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    WriteSettings(SettingsPath, {{Servers.URL("a")}});
    TfmRemoteClientMain& window = Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Host.Items(), QStringList());

    HideToTray();
    const QString item = WaitForItem();
    ASSERT_FALSE(item.isEmpty());
    EXPECT_FALSE(window.isVisible());
    // The display takes the window away.
    EXPECT_TRUE(WaitFor([&] { return !window.windowHandle()->isExposed(); }, 60000));
    EXPECT_EQ(Host.OwnerProcess(item), uint(::getpid()));
    EXPECT_EQ(Host.ItemProperty(item, "Status").toString(), "Active");
    EXPECT_EQ(Host.ShownIcon(item), "well");

    Host.Activate(item);
    EXPECT_TRUE(WaitFor([&] { return Host.Items().isEmpty(); }, 60000)) << item.toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.Tray().IconVisible());
    EXPECT_EQ(Host.OwnerProcess(item), 0u);

    // Hidden again, the icon comes back as a new item.
    HideToTray();
    EXPECT_FALSE(WaitForItem().isEmpty());
    EXPECT_FALSE(window.isVisible());
}

// The item's image and tool tip follow the overall state: the program's own icon until the first
// change, then all well, a failure and all well again while the window hides. Rows emptied while
// the window shows reach the tray at the next hide, as state 0 (no rows).
TEST_F(TrayOnSessionBusTest, IconAndToolTipFollowTheState) {
    WriteSettings(SettingsPath, {});
    Open();
    HideToTray();
    const QString item = WaitForItem();
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(Host.ShownIcon(item), "design");
    EXPECT_EQ(Host.ToolTipTitle(item), "");

    const auto expectShown = [&](const QString& AItem, const char* AIcon, const QString& AToolTip) {
        EXPECT_TRUE(WaitFor([&] { return Host.ShownIcon(AItem) == AIcon; }, 60000))
            << AIcon << ", shown: " << Host.ShownIcon(AItem).toStdString();
        EXPECT_EQ(Host.ToolTipTitle(AItem), AToolTip);
    };
    const QString url = Servers.URL("one");
    const QString oneServer = Dir.filePath("one-server.Parapet");
    WriteSettings(oneServer, {{url}});
    Window->Monitor().ImportSettings(oneServer);
    ASSERT_TRUE(WaitIdle());
    expectShown(item, "well", url + ": Status Ok");

    Refresh(true);
    expectShown(item, "failed", url + ": Check failed");
    Refresh(false);
    expectShown(item, "well", url + ": Status Ok");
    // All along it stayed the same item, with the window hidden.
    EXPECT_EQ(Host.Items(), QStringList({item}));
    EXPECT_FALSE(Window->isVisible());

    Host.Activate(item);
    ASSERT_TRUE(WaitFor([&] { return Host.Items().isEmpty(); }, 60000));
    const QString noRows = Dir.filePath("no-rows.Parapet");
    WriteSettings(noRows, {});
    Window->Monitor().ImportSettings(noRows);
    HideToTray();
    const QString again = WaitForItem();
    ASSERT_FALSE(again.isEmpty());
    expectShown(again, "empty", "");
}

} // namespace

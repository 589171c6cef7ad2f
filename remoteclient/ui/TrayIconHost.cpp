/*
 * Drives the tray icon for the core's tray state. Icons are loaded from compiled-in resources at
 * six sizes, the hint becomes the tool tip, and notifications go to the common notification
 * window. The constructor shows the design icon until SetIconIndex first sets a state icon. It
 * also registers a screen locator with the notification window, which the destructor clears.
 */
#include "remoteclient/ui/TrayIconHost.h"

#include "common/ui/TrayNotification.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

QIcon IconFromFiles(const QString& AName) {
    QIcon icon;
    // One file per size lets QIcon pick the nearest size for the tray; the name "well" at 22 loads
    // :/icons/tray-well-22.png.
    for (const int size : {16, 22, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/tray-%1-%2.png").arg(AName).arg(size),
                     QSize(size, size));
    return icon;
}

TBalloonFlags BalloonFlags(TTrayNotifyType AType) {
    switch (AType) {
    case TTrayNotifyType::bfInfo:
        return TBalloonFlags::bfInfo;
    case TTrayNotifyType::bfWarning:
        return TBalloonFlags::bfWarning;
    case TTrayNotifyType::bfError:
        return TBalloonFlags::bfError;
    case TTrayNotifyType::bfNone:
        break;
    }
    return TBalloonFlags::bfNone;
}

} // namespace

static void InitTrayIcons() {
    // Registers the compiled icon resources so that the :/icons paths resolve before any file is
    // loaded.
    Q_INIT_RESOURCE(remote_ui_icons);
}

QIcon TTrayIconHost::StateIcon(int AIndex) {
    static const char* const names[StateIconCount] = {"empty", "well", "failed"};
    InitTrayIcons();
    // An out-of-range index is clamped: -1 gives "empty" and 7 gives "failed".
    return IconFromFiles(QLatin1String(names[qBound(0, AIndex, StateIconCount - 1)]));
}

QIcon TTrayIconHost::DesignIcon() {
    InitTrayIcons();
    return IconFromFiles(QStringLiteral("design"));
}

TTrayIconHost::TTrayIconHost(QObject* AParent) : QObject(AParent) {
    FIcon.setObjectName(QStringLiteral("TrayIcon"));
    FIcon.setIcon(DesignIcon());
    connect(&FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            emit Clicked();
    });
    // Notifications show on the screen that holds the tray icon, when the tray tells where.
    TfmTrayNotification::SetScreenLocator([this]() -> QScreen* {
        const QRect place = FIcon.geometry();
        // A tray that reports no position gives an invalid geometry, and then nullptr.
        return place.isValid() ? QGuiApplication::screenAt(place.center()) : nullptr;
    });
}

TTrayIconHost::~TTrayIconHost() {
    // Cleared here because the locator captures this host and must not be called once it is gone.
    TfmTrayNotification::SetScreenLocator({});
}

void TTrayIconHost::SetIconIndex(int AIndex) {
    FIconIndex = AIndex;
    FShowsDesignIcon = false;
    FIcon.setIcon(StateIcon(AIndex));
}

void TTrayIconHost::SetHint(const QString& AHint) {
    FHint = AHint;
    QString shown = AHint;
    // CR LF becomes LF and outer blank space is trimmed only for the tool tip; Hint still returns
    // the text as it was given.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FIcon.setToolTip(shown.trimmed());
}

bool TTrayIconHost::SetIconVisible(bool AVisible) {
    // Hiding always succeeds; only showing needs a tray.
    if (AVisible && !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    FIcon.setVisible(AVisible);
    return true;
}

void TTrayIconHost::ShowTrayNotification(const QString& AText, int ASeconds,
                                         TTrayNotifyType AType) {
    ::ShowTrayNotification(AText, ASeconds, BalloonFlags(AType));
    emit NotificationShown(AText, ASeconds, AType);
}

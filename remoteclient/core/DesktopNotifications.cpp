/*
 * Reads and writes the on/off setting for desktop notifications, and sends tray notifications
 * through the freedesktop notification service on the D-Bus session bus instead of the wrapped
 * tray. A notification goes to the service only while sending is enabled and the service is
 * registered; otherwise the wrapped tray shows it. The session bus is connected on the first
 * notification sent while enabled, unless a connection was given to the constructor.
 */
#include "remoteclient/core/DesktopNotifications.h"

#include "common/LiteTools.h"
#include "common/XMLTools.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

const QString SettingName = QStringLiteral("UseDesktopNotifications");
constexpr uchar NormalUrgency = 1;

} // namespace

// A missing key reads as "False", so the setting is off until it is written.
bool UseDesktopNotificationsSetting(const ICommonOptions& AStore) {
    return TextToBoolDef(
        AStore.GetAsWideStringDef(AStore.BuildPath({SettingName}), BoolToText(false)), false);
}

void SetUseDesktopNotificationsSetting(ICommonOptions& AStore, bool AValue) {
    AStore.SetValue(AStore.BuildPath({SettingName}), BoolToText(AValue));
}

TDesktopNotifyingTray::TDesktopNotifyingTray(ITrayHost& ATray, std::optional<QDBusConnection> ABus)
    : FTray(ATray), FBus(std::move(ABus)) {}

void TDesktopNotifyingTray::ShowTrayNotification(const QString& text, int seconds,
                                                 TTrayNotifyType type) {
    const QString service = QString::fromLatin1(ServiceName);
    // The bus is connected only once sending is enabled; while disabled, the short-circuit below
    // never dereferences an empty FBus.
    if (FEnabled && !FBus)
        FBus = QDBusConnection::sessionBus();
    // The service is looked up again for every notification, so a service that starts or stops
    // later is noticed; an unanswered query gives a default-constructed reply value, which counts
    // as absent.
    const bool present = FEnabled && FBus->isConnected() && FBus->interface() &&
                         FBus->interface()->isServiceRegistered(service).value();
    if (!present) {
        FTray.ShowTrayNotification(text, seconds, type);
        return;
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(NormalUrgency));
    QString body = text;
    // Windows line ends become plain newlines before the body is trimmed.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The arguments follow the Notify signature: application name, replaces id 0 (a new
    // notification), no icon, summary, body, no actions, hints, and the time-out in milliseconds
    // (5 seconds gives 5000). The notify type is not passed on.
    notify << QStringLiteral("VigilonRemoteClient") << uint(0) << QString()
           << QString::fromLatin1(Summary) << body.trimmed() << QStringList() << hints
           << int(seconds * 1000);
    // Not waited for: the service answers with an id that nobody needs.
    FBus->asyncCall(notify);
}

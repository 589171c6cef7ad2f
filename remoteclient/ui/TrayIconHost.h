// The monitor's tray icon: a QSystemTrayIcon (StatusNotifierItem on the session bus, XEmbed
// where that is all there is) with the three state icons, the core's hint as its tool tip, and
// the common notification window for the notifications.
#pragma once

#include "remoteclient/core/TrayState.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class TTrayIconHost : public QObject, public ITrayHost {
    Q_OBJECT
public:
    static constexpr int StateIconCount = 3;

    explicit TTrayIconHost(QObject* AParent = nullptr);
    ~TTrayIconHost() override;

    int IconIndex() const override { return FIconIndex; }
    void SetIconIndex(int AIndex) override;
    QString Hint() const override { return FHint; }
    void SetHint(const QString& AHint) override;
    bool IconVisible() const override { return FIcon.isVisible(); }
    // False where no tray exists: the icon cannot be shown then.
    bool SetIconVisible(bool AVisible) override;
    void ShowTrayNotification(const QString& AText, int ASeconds, TTrayNotifyType AType) override;

    QSystemTrayIcon& TrayIcon() { return FIcon; }
    // Until the first change of state the tray shows the program's own icon.
    bool ShowsDesignIcon() const { return FShowsDesignIcon; }

    // The icon of an overall state (0 no rows, 1 all well, 2 a failure), and the design-time one.
    static QIcon StateIcon(int AIndex);
    static QIcon DesignIcon();

signals:
    // A click or a double click on the icon.
    void Clicked();
    // A notification was shown.
    void NotificationShown(const QString& AText, int ASeconds, TTrayNotifyType AType);

private:
    QSystemTrayIcon FIcon;
    int FIconIndex = 0;
    bool FShowsDesignIcon = true;
    QString FHint;
};

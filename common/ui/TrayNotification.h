// The tray notification window: a small always-on-top tool window that pops up at the bottom
// right of the screen with the tray, above the panel, with an information or exclamation image
// and a message, and hides itself after a number of seconds. One window serves the whole
// program; ShowTrayNotification creates it on first use.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QScreen;

// How a message is shown: the balloon kinds of a tray icon.
enum class TBalloonFlags { bfNone, bfInfo, bfWarning, bfError };

class TfmTrayNotification : public QWidget {
    Q_OBJECT
public:
    // The message text that hides the window instead of showing a message.
    static const QString HideCommand;
    // The window is laid out at this pixel density and scaled to the 96 dpi of Qt's logical
    // pixels when it is created.
    static constexpr int DesignDpi = 120;
    static constexpr int LogicalDpi = 96;
    // Distance of the window from the right and the bottom of the screen's free area.
    static constexpr int RightGap = 20;
    static constexpr int BottomGap = 5;

    explicit TfmTrayNotification(QWidget* AParent = nullptr);

    // Shows or replaces the message for AShowTimeOutSecs seconds; the hide command hides.
    void ShowNotifyMessage(const QString& AMessageText, int AShowTimeOutSecs,
                           TBalloonFlags ANotifyType);
    void HideThisForm();

    int SecondsToHide() const { return FSecondsToHide; }
    int NormalWidth() const { return FNormalWidth; }
    int NormalHeight() const { return FNormalHeight; }

    // The screen whose free area places the window (the one with the tray); the primary screen
    // when no locator is set or it finds none.
    static void SetScreenLocator(std::function<QScreen*()> ALocator);

    // A design size (at DesignDpi) in logical pixels, rounded as the platform's MulDiv does.
    static int Scaled(int ADesignPixels);

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;

private:
    void TimerForFormHideTimer();
    void SelectNotifyImage(QLabel* AImage);
    void LayoutMessageLabel();
    void PlaceOnScreen();

    QFrame* PanelMain;
    QLabel* ImageInformation;
    QLabel* ImageExclamation;
    QLabel* LabelInformation;
    QTimer* TimerForFormHide;

    int FSecondsToHide = 0;
    int FIndentLeft = 0;
    int FIndentTop = 0;
    int FIndentRight = 0;
    int FIndentBottom = 0;
    int FNormalWidth = 0;
    int FNormalHeight = 0;
    // The label's design margins inside the panel, scaled: they enter the size estimate.
    QMargins FLabelMargins;
};

// Creates the one notification window on first use, with the application's title as caption,
// and shows the message in it.
void ShowTrayNotification(const QString& AMessageText, int AShowTimeOutSecs,
                          TBalloonFlags ANotifyType);

// The one notification window, or nullptr before the first ShowTrayNotification.
TfmTrayNotification* TrayNotificationWindow();

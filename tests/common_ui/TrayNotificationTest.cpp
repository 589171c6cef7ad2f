// The tray notification window on a real (offscreen) screen: its sizes, growth upwards, the
// width cap, the image by type, the countdown and the hide command.
#include "common/ui/TrayNotification.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Finds a child label by object name anywhere below the window; findChild gives null when no label
// has that name, so callers dereference it only for names the window creates.
QLabel* Child(TfmTrayNotification& AWindow, const char* AName) {
    return AWindow.findChild<QLabel*>(QLatin1String(AName));
}

// The window's outer corner stays at the bottom right of the screen's free area.
void ExpectPlacedAtTheCorner(const TfmTrayNotification& AWindow) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outer = AWindow.frameGeometry();
    // availableGeometry leaves out areas such as task bars, and frameGeometry includes the frame,
    // so the outer edge is checked against the usable area; x + width is one past the right edge,
    // so on a free area 1920 wide the outer right must end at 1900, and the bottom 5 pixels above
    // the free area's end.
    EXPECT_EQ(outer.x() + outer.width(), area.x() + area.width() - 20);
    EXPECT_EQ(outer.y() + outer.height(), area.y() + area.height() - 5);
}

class TrayNotificationTest : public ::testing::Test {
protected:
    TfmTrayNotification Window;
};

TEST_F(TrayNotificationTest, DesignSizesAreScaledFrom120Dpi) {
    EXPECT_EQ(Window.NormalWidth(), 276); // 345 * 96 / 120
    EXPECT_EQ(Window.NormalHeight(), 82); // 102 * 96 / 120, rounded
    // Both images keep the 8-pixel top-left indent but differ by one pixel in width, which is why
    // the label's left edge depends on the type in ImageFollowsTheNotifyType.
    EXPECT_EQ(Child(Window, "ImageInformation")->geometry(), QRect(8, 8, 30, 30));
    EXPECT_EQ(Child(Window, "ImageExclamation")->geometry(), QRect(8, 8, 29, 30));
    EXPECT_TRUE(Window.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(Window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Window.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(TrayNotificationTest, SizeFollowsTheTextUpToTheWidthCapAndGrowsUpwards) {
    struct TCase {
        const char* Name;
        QString Text;
        bool Wider;
        bool Capped;
        bool Taller;
    };
    const QString line = QStringLiteral("http://127.0.0.1:8080: Check failed\r\n");
    const TCase cases[] = {
        {"short", QStringLiteral("a: Status Ok"), false, false, false},
        {"empty", QString(), false, false, false},
        {"wider", QStringLiteral("host.example: Ok, 20"), true, false, false},
        {"very long line", QString(300, QLatin1Char('x')), true, true, false},
        {"many lines", line.repeated(12), true, true, true},
    };
    int previousHeight = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The 5-second countdown outlasts these checks; processEvents lets pending resize and move
        // events arrive before the geometry is read.
        Window.ShowNotifyMessage(c.Text, 5, TBalloonFlags::bfWarning);
        QApplication::processEvents();
        EXPECT_TRUE(Window.isVisible());
        EXPECT_EQ(Window.width() > Window.NormalWidth(), c.Wider);
        // With NormalWidth 276 the cap is 276 * 3 / 2 = 414: Capped means the width lands exactly
        // there, and the next check holds for every case.
        EXPECT_EQ(Window.width() == Window.NormalWidth() * 3 / 2, c.Capped);
        EXPECT_LE(Window.width(), Window.NormalWidth() * 3 / 2);
        EXPECT_EQ(Window.height() > Window.NormalHeight(), c.Taller);
        ExpectPlacedAtTheCorner(Window);
        previousHeight = Window.height();
    }
    // More lines, more height: no upper bound, and the bottom stays where it was.
    Window.ShowNotifyMessage(line.repeated(40), 5, TBalloonFlags::bfWarning);
    QApplication::processEvents();
    EXPECT_GT(Window.height(), previousHeight);
    ExpectPlacedAtTheCorner(Window);
    // The label keeps its indents inside the grown window.
    const QLabel* label = Child(Window, "LabelInformation");
    // QRect::right() and bottom() are one less than x + width and y + height, so both say the
    // label ends 8 pixels inside the window, the indent the images keep at the top left.
    EXPECT_EQ(label->geometry().right(), Window.width() - 8 - 1);
    EXPECT_EQ(label->geometry().bottom(), Window.height() - 8 - 1);
}

TEST_F(TrayNotificationTest, ImageFollowsTheNotifyType) {
    struct TCase {
        TBalloonFlags Type;
        bool Information;
        bool Exclamation;
        int LabelLeft;
    };
    // The label sits 8 pixels right of the image: 8 + 30 + 8 = 46 after the information image, 8 +
    // 29 + 8 = 45 after the exclamation image, and the plain indent 8 with no image.
    const TCase cases[] = {
        {TBalloonFlags::bfInfo, true, false, 8 + 30 + 8},
        {TBalloonFlags::bfWarning, false, true, 8 + 29 + 8},
        {TBalloonFlags::bfError, false, true, 8 + 29 + 8},
        {TBalloonFlags::bfNone, false, false, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Type));
        // No events are processed between the call and the checks, so the image choice and label
        // position must be set within ShowNotifyMessage itself.
        Window.ShowNotifyMessage(QStringLiteral("text"), 3, c.Type);
        EXPECT_EQ(Child(Window, "ImageInformation")->isVisible(), c.Information);
        EXPECT_EQ(Child(Window, "ImageExclamation")->isVisible(), c.Exclamation);
        EXPECT_EQ(Child(Window, "LabelInformation")->x(), c.LabelLeft);
    }
    EXPECT_EQ(Child(Window, "LabelInformation")->text(), "text");
}

// A message far taller than the screen: what shows on the screen is what a plain label with the
// same text, font and size draws there, wrapped lines included, and it is not blank.
TEST_F(TrayNotificationTest, AMessageTallerThanTheScreenShowsWhatAPlainLabelWould) {
    // Eight of the 300 lines (i = 7, 47, ..., 287) are followed by a 120-character run ending in "
    // wraps", so the text holds lines long enough to wrap.
    QString text;
    for (int i = 0; i < 300; ++i) {
        text += QStringLiteral("http://server%1.example.net:3745/: Check failed\r\n").arg(i);
        if (i % 40 == 7)
            text += QString(30, QLatin1Char('x')).repeated(4) + QStringLiteral(" wraps\r\n");
    }
    Window.ShowNotifyMessage(text, 30, TBalloonFlags::bfWarning);
    QApplication::processEvents();
    QLabel* label = Child(Window, "LabelInformation");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_GT(label->height(), screen.height());

    // The plain label copies wrapping, alignment, format, font, style sheet and size from the
    // window's label, so any pixel difference comes from how the window draws its label.
    QLabel plain;
    plain.setWordWrap(true);
    plain.setAlignment(label->alignment());
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(label->font());
    plain.setStyleSheet(label->styleSheet());
    plain.setText(label->text());
    plain.resize(label->size());
    // Only DrawChildren is passed, without DrawWindowBackground, so wherever a widget paints
    // nothing the white fill stays and both images start from the same background.
    const auto render = [](QWidget& AWidget) {
        QImage image(AWidget.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        AWidget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // mapFromGlobal turns the screen's top left into label coordinates; intersecting with the
    // label's own rect keeps just the part of the label that lies on the screen.
    const QRect onScreen =
        QRect(label->mapFromGlobal(screen.topLeft()), screen.size()) & label->rect();
    ASSERT_FALSE(onScreen.isEmpty());
    const QImage shown = render(*label).copy(onScreen);
    EXPECT_EQ(shown, render(plain).copy(onScreen));
    QImage blank(shown.size(), shown.format());
    blank.fill(Qt::white);
    EXPECT_NE(shown, blank);

    // Beside the text, the part of the window on the screen shows the form's colour.
    const QImage window =
        Window.grab(QRect(Window.mapFromGlobal(screen.topLeft()), screen.size()) & Window.rect())
            .toImage();
    ASSERT_FALSE(window.isNull());
    // The rightmost column falls inside the window's 8-pixel right indent, beside the label, so it
    // shows the window's background rather than text.
    EXPECT_EQ(window.pixelColor(window.width() - 1, window.height() / 2), QColor(242, 239, 223));
}

TEST_F(TrayNotificationTest, CountdownHidesAndANewMessageRestartsIt) {
    Window.ShowNotifyMessage(QStringLiteral("first"), 1, TBalloonFlags::bfInfo);
    EXPECT_EQ(Window.SecondsToHide(), 1);
    // QTRY macros keep processing events while they poll, so the countdown timer runs; 3000 ms
    // leaves room past the one second.
    QTRY_VERIFY_WITH_TIMEOUT(!Window.isVisible(), 3000);

    Window.ShowNotifyMessage(QStringLiteral("second"), 30, TBalloonFlags::bfInfo);
    // Reaching 29 shows one tick has passed, so the next message arrives partway through a
    // countdown.
    QTRY_COMPARE_WITH_TIMEOUT(Window.SecondsToHide(), 29, 3000);
    Window.ShowNotifyMessage(QStringLiteral("third"), 2, TBalloonFlags::bfWarning);
    // The new message replaces both the remaining count and the text rather than adding to what
    // was left.
    EXPECT_EQ(Window.SecondsToHide(), 2);
    EXPECT_EQ(Child(Window, "LabelInformation")->text(), "third");
    QTRY_VERIFY_WITH_TIMEOUT(!Window.isVisible(), 4000);
    EXPECT_LE(Window.SecondsToHide(), 0);
}

TEST_F(TrayNotificationTest, HideCommandHidesAndKeepsHidden) {
    Window.ShowNotifyMessage(QStringLiteral("shown"), 30, TBalloonFlags::bfInfo);
    ASSERT_TRUE(Window.isVisible());
    // The hide command takes effect without processing events and leaves the label's last message
    // in place.
    Window.ShowNotifyMessage(TfmTrayNotification::HideCommand, 30, TBalloonFlags::bfInfo);
    EXPECT_FALSE(Window.isVisible());
    EXPECT_EQ(Child(Window, "LabelInformation")->text(), "shown");
    Window.ShowNotifyMessage(TfmTrayNotification::HideCommand, 30, TBalloonFlags::bfInfo);
    EXPECT_FALSE(Window.isVisible());
    // Compared exactly: a text that only contains it is a message.
    Window.ShowNotifyMessage(TfmTrayNotification::HideCommand + QLatin1Char(' '), 30,
                             TBalloonFlags::bfInfo);
    EXPECT_TRUE(Window.isVisible());
}

TEST(ShowTrayNotificationTest, OneWindowForTheProgramWithTheApplicationTitle) {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vigilon Remote Client"));
    ShowTrayNotification(QStringLiteral("one"), 3, TBalloonFlags::bfInfo);
    // Non-null once a message was shown; the second call below gets the same pointer back, so
    // every message of the program goes to one window.
    TfmTrayNotification* window = TrayNotificationWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Vigilon Remote Client");
    ShowTrayNotification(QStringLiteral("two"), 5, TBalloonFlags::bfWarning);
    EXPECT_EQ(TrayNotificationWindow(), window);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("LabelInformation"))->text(), "two");
    ShowTrayNotification(TfmTrayNotification::HideCommand, 0, TBalloonFlags::bfNone);
    EXPECT_FALSE(window->isVisible());
}

} // namespace

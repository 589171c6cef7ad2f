#include "common/ui/TrayNotification.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <cmath>

const QString TfmTrayNotification::HideCommand =
    QStringLiteral("ZnteykcVyrvvhXuqm9K88I48R21369CP3O8U5570IRERQ5OP4");

namespace {

// Design sizes, at 120 dpi.
constexpr int DesignClientWidth = 345;
constexpr int DesignClientHeight = 102;
constexpr int DesignImageLeft = 10;
constexpr int DesignImageTop = 10;
constexpr int DesignInformationSize = 37;
constexpr int DesignExclamationWidth = 36;
constexpr int DesignLabelMarginLeft = 56;
constexpr int DesignLabelMarginOther = 8;
constexpr int DesignFormFontPixels = 14;
constexpr int DesignLabelFontPixels = 15;
// Colour of the form, red 242, green 239, blue 223.
const QColor FormColour(242, 239, 223);

std::function<QScreen*()>& ScreenLocator() {
    static std::function<QScreen*()> locator;
    return locator;
}

QFont TahomaPixels(int APixels) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(APixels);
    return font;
}

// The pictures of the two images, drawn for the screen's pixel ratio.
QPixmap DrawSign(QSize ASize, bool AInformation) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(ASize * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, ASize.width() - 2, ASize.height() - 2);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    if (AInformation) {
        painter.setPen(QPen(QColor(22, 80, 160), 1.2));
        painter.setBrush(QColor(46, 120, 214));
        painter.drawEllipse(box);
        font.setFamily(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(int(box.height() * 0.72));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("i"));
    } else {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom());
        triangle.lineTo(box.left(), box.bottom());
        triangle.closeSubpath();
        painter.setPen(QPen(QColor(150, 110, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(250, 200, 30));
        painter.drawPath(triangle);
        font.setPixelSize(int(box.height() * 0.62));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(box.adjusted(0, box.height() * 0.22, 0, 0), Qt::AlignCenter,
                         QStringLiteral("!"));
    }
    return pixmap;
}

QLabel* MakeImage(QWidget* AParent, const char* AName, const QString& AAccessibleName, QSize ASize,
                  bool AInformation) {
    auto* image = new QLabel(AParent);
    image->setObjectName(QLatin1String(AName));
    image->setAccessibleName(AAccessibleName);
    image->setGeometry(QRect(QPoint(TfmTrayNotification::Scaled(DesignImageLeft),
                                    TfmTrayNotification::Scaled(DesignImageTop)),
                             ASize));
    image->setAlignment(Qt::AlignCenter);
    image->setAttribute(Qt::WA_TranslucentBackground);
    image->setPixmap(DrawSign(ASize, AInformation));
    image->hide();
    return image;
}

// A label shows line breaks as "\n"; the message's own CR LF pairs (and lone CRs) become that.
QString DisplayText(QString AText) {
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    AText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return AText;
}

QPointer<TfmTrayNotification>& Instance() {
    static QPointer<TfmTrayNotification> instance;
    return instance;
}

} // namespace

int TfmTrayNotification::Scaled(int ADesignPixels) {
    return int(std::lround(double(ADesignPixels) * LogicalDpi / DesignDpi));
}

void TfmTrayNotification::SetScreenLocator(std::function<QScreen*()> ALocator) {
    ScreenLocator() = std::move(ALocator);
}

TfmTrayNotification::TfmTrayNotification(QWidget* AParent)
    : QWidget(AParent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TfmTrayNotification"));
    setWindowTitle(QStringLiteral("Notification"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(TahomaPixels(Scaled(DesignFormFontPixels)));
    resize(Scaled(DesignClientWidth), Scaled(DesignClientHeight));

    PanelMain = new QFrame(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    PanelMain->setGeometry(rect());
    // The form's own colour, whatever the application's style sheet says of frames.
    PanelMain->setStyleSheet(
        QStringLiteral("QFrame#PanelMain { background: %1; border: 0; }").arg(FormColour.name()));

    const QSize informationSize(Scaled(DesignInformationSize), Scaled(DesignInformationSize));
    const QSize exclamationSize(Scaled(DesignExclamationWidth), Scaled(DesignInformationSize));
    ImageInformation = MakeImage(PanelMain, "ImageInformation", QStringLiteral("Information"),
                                 informationSize, true);
    ImageExclamation =
        MakeImage(PanelMain, "ImageExclamation", QStringLiteral("Warning"), exclamationSize, false);

    LabelInformation = new QLabel(QStringLiteral("Information"), PanelMain);
    LabelInformation->setObjectName(QStringLiteral("LabelInformation"));
    LabelInformation->setWordWrap(true);
    LabelInformation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelInformation->setTextFormat(Qt::PlainText);
    LabelInformation->setFont(TahomaPixels(Scaled(DesignLabelFontPixels)));
    LabelInformation->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    FLabelMargins = QMargins(Scaled(DesignLabelMarginLeft), Scaled(DesignLabelMarginOther),
                             Scaled(DesignLabelMarginOther), Scaled(DesignLabelMarginOther));
    LabelInformation->setGeometry(rect() - FLabelMargins);

    TimerForFormHide = new QTimer(this);
    TimerForFormHide->setObjectName(QStringLiteral("TimerForFormHide"));
    TimerForFormHide->setInterval(1000);
    connect(TimerForFormHide, &QTimer::timeout, this, &TfmTrayNotification::TimerForFormHideTimer);

    // Creation: the exclamation takes the information's place, the indents follow it.
    ImageExclamation->move(ImageInformation->pos());
    FIndentLeft = ImageInformation->x();
    FIndentTop = ImageInformation->y();
    FIndentRight = FIndentLeft;
    FIndentBottom = FIndentTop;
    // The window manager draws the frame, so the normal size is the client size.
    FNormalWidth = width();
    FNormalHeight = height();
    LabelInformation->move(LabelInformation->x(), FIndentTop);
}

void TfmTrayNotification::SelectNotifyImage(QLabel* AImage) {
    ImageInformation->setVisible(AImage == ImageInformation);
    ImageExclamation->setVisible(AImage == ImageExclamation);
    const int left = AImage ? AImage->x() + AImage->width() + FIndentLeft : FIndentLeft;
    LabelInformation->move(left, LabelInformation->y());
    LayoutMessageLabel();
}

void TfmTrayNotification::LayoutMessageLabel() {
    LabelInformation->resize(width() - LabelInformation->x() - FIndentRight,
                             height() - LabelInformation->y() - FIndentBottom);
}

void TfmTrayNotification::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    PanelMain->setGeometry(rect());
    LayoutMessageLabel();
}

void TfmTrayNotification::ShowNotifyMessage(const QString& AMessageText, int AShowTimeOutSecs,
                                            TBalloonFlags ANotifyType) {
    if (AMessageText == HideCommand) {
        HideThisForm();
        return;
    }
    switch (ANotifyType) {
    case TBalloonFlags::bfNone:
        SelectNotifyImage(nullptr);
        break;
    case TBalloonFlags::bfInfo:
        SelectNotifyImage(ImageInformation);
        break;
    case TBalloonFlags::bfWarning:
    case TBalloonFlags::bfError:
        SelectNotifyImage(ImageExclamation);
        break;
    }
    LabelInformation->setText(DisplayText(AMessageText));

    // The extent the text may need: as wide as that many "W"s, one line per carriage return.
    const QFontMetrics metrics(LabelInformation->font());
    const int neededWidth =
        metrics.horizontalAdvance(QString(AMessageText.size(), QLatin1Char('W'))) +
        FLabelMargins.left() + FLabelMargins.right();
    const int lineHeight = metrics.boundingRect(QStringLiteral("jJ")).height();
    const int lines = int(AMessageText.count(QLatin1Char('\r'))) + 1;
    const int neededHeight = lineHeight * lines + FLabelMargins.top() + FLabelMargins.bottom();

    // The panel fills the window, so its size is the window's.
    int newWidth = FNormalWidth;
    if (FNormalWidth < LabelInformation->x() + neededWidth)
        newWidth = std::min(FNormalWidth + LabelInformation->x() + neededWidth - FNormalWidth,
                            FNormalWidth * 3 / 2);
    int newHeight = FNormalHeight;
    if (FNormalHeight < LabelInformation->y() + neededHeight)
        newHeight = FNormalHeight + LabelInformation->y() + neededHeight - FNormalHeight;
    resize(newWidth, newHeight);
    LayoutMessageLabel();

    FSecondsToHide = AShowTimeOutSecs;
    TimerForFormHide->start();

    PlaceOnScreen();
    show();
    // The frame is known once the window is shown: its first showing is placed again with it.
    PlaceOnScreen();
    raise();
    repaint();
}

// The bottom right corner of the free area of the screen with the tray: whether the panel is at
// the bottom, the top or a side, the window keeps its gaps to the panel or the screen's edge.
void TfmTrayNotification::PlaceOnScreen() {
    QScreen* screen = ScreenLocator() ? ScreenLocator()() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known once the window has been shown; until then it counts as none.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize outer = size() + frame;
    move(area.x() + area.width() - outer.width() - RightGap,
         area.y() + area.height() - outer.height() - BottomGap);
}

void TfmTrayNotification::HideThisForm() {
    TimerForFormHide->stop();
    hide();
}

void TfmTrayNotification::TimerForFormHideTimer() {
    --FSecondsToHide;
    if (FSecondsToHide <= 0)
        HideThisForm();
}

void ShowTrayNotification(const QString& AMessageText, int AShowTimeOutSecs,
                          TBalloonFlags ANotifyType) {
    QPointer<TfmTrayNotification>& window = Instance();
    if (window.isNull()) {
        window = new TfmTrayNotification();
        window->setWindowTitle(QGuiApplication::applicationDisplayName());
        // Lives until the program ends: the application deletes it as it goes.
        qAddPostRoutine([] { delete Instance().data(); });
    }
    window->ShowNotifyMessage(AMessageText, AShowTimeOutSecs, ANotifyType);
}

TfmTrayNotification* TrayNotificationWindow() {
    return Instance().data();
}

#include "common/ui/TrayNotification.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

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

// The width of ACount letters "W" in a row, where only whether it reaches AEnough matters beyond
// that: a message of thousands of lines would otherwise have a string of hundreds of thousands of
// letters shaped only to learn that it is wider than the window may grow.
int WidthOfWs(const QFontMetrics& AMetrics, qsizetype ACount, int AEnough) {
    const qsizetype enoughCount =
        qsizetype(std::max(AEnough, 0) /
                  std::max(AMetrics.horizontalAdvance(QLatin1Char('W')), 1)) *
            2 +
        8;
    if (ACount > enoughCount) {
        const int width = AMetrics.horizontalAdvance(QString(enoughCount, QLatin1Char('W')));
        if (width >= AEnough)
            return width;
    }
    return AMetrics.horizontalAdvance(QString(ACount, QLatin1Char('W')));
}

// The part of AWidget that its screen shows, in its own coordinates; all of it when it has no
// screen or is no taller than its screen.
QRect OnScreenPart(const QWidget& AWidget) {
    const QScreen* shownOn = AWidget.screen();
    if (shownOn == nullptr || AWidget.height() <= shownOn->geometry().height())
        return AWidget.rect();
    return QRect(AWidget.mapFromGlobal(shownOn->geometry().topLeft()), shownOn->geometry().size()) &
           AWidget.rect();
}

// The form's background, painted only where the screen shows it: a window many screens tall
// (a long message) would otherwise fill its whole backing store at its first show, which took a
// tenth of a second for a thousand lines. It covers the whole window, which fills nothing.
class TFormPanel : public QFrame {
public:
    explicit TFormPanel(QWidget* AParent) : QFrame(AParent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* AEvent) override {
        QPainter(this).fillRect(AEvent->rect() & OnScreenPart(*this), FormColour);
    }
};

// The message label. A message of thousands of lines makes the window far taller than its screen
// (the window grows without limit), and a plain label would lay out and draw every line of it
// each time it paints; this one draws only the lines that reach the screen. It lays the text out
// as the plain label does (wrapped at words, each line on a whole pixel below the one before), once
// per text and width.
class TMessageLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* AEvent) override {
        const QRect onScreen = OnScreenPart(*this);
        if (onScreen == rect()) {
            QLabel::paintEvent(AEvent);
            return;
        }
        const QRect painted = AEvent->rect() & onScreen;
        if (painted.isEmpty())
            return;
        LayOut();
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        for (int i = 0; i < FLayout->lineCount(); ++i) {
            const QTextLine line = FLayout->lineAt(i);
            if (line.y() > painted.bottom() + 1)
                break;
            if (line.y() + line.height() >= painted.top())
                line.draw(&painter, QPointF());
        }
    }

private:
    void LayOut() {
        if (FLayout && FLaidOutText == text() && FLaidOutWidth == width())
            return;
        FLaidOutText = text();
        FLaidOutWidth = width();
        QString shown = FLaidOutText;
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        FLayout = std::make_unique<QTextLayout>(shown, font());
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setWrapMode(QTextOption::WordWrap);
        option.setTextDirection(Qt::LeftToRight);
        FLayout->setTextOption(option);
        FLayout->setCacheEnabled(true);
        const qreal leading = QFontMetricsF(font()).leading();
        qreal top = 0;
        FLayout->beginLayout();
        for (QTextLine line = FLayout->createLine(); line.isValid(); line = FLayout->createLine()) {
            line.setLineWidth(width());
            top = std::ceil(top + leading);
            line.setPosition(QPointF(0, top));
            top += line.height();
            // Lines past the label's bottom are never drawn.
            if (top >= height())
                break;
        }
        FLayout->endLayout();
    }

    QString FLaidOutText;
    int FLaidOutWidth = -1;
    std::unique_ptr<QTextLayout> FLayout;
};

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

    setAttribute(Qt::WA_NoSystemBackground);
    PanelMain = new TFormPanel(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    PanelMain->setGeometry(rect());
    // The panel paints the form's own colour; the application's style sheet adds no frame and
    // no background of its own.
    PanelMain->setStyleSheet(
        QStringLiteral("QFrame#PanelMain { background: transparent; border: 0; }"));

    const QSize informationSize(Scaled(DesignInformationSize), Scaled(DesignInformationSize));
    const QSize exclamationSize(Scaled(DesignExclamationWidth), Scaled(DesignInformationSize));
    ImageInformation = MakeImage(PanelMain, "ImageInformation", QStringLiteral("Information"),
                                 informationSize, true);
    ImageExclamation =
        MakeImage(PanelMain, "ImageExclamation", QStringLiteral("Warning"), exclamationSize, false);

    LabelInformation = new TMessageLabel(QStringLiteral("Information"), PanelMain);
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

// Only the part on the screen is painted: a move may bring another part onto it.
void TfmTrayNotification::moveEvent(QMoveEvent* AEvent) {
    QWidget::moveEvent(AEvent);
    update();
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
        WidthOfWs(metrics, AMessageText.size(), FNormalWidth * 3 / 2 - LabelInformation->x()) +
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

/*
 * Builds a message dialog of fixed panels: an image column with three hidden images, a
 * word-wrapped text label, an empty right column, and a bottom strip holding a hand-placed button
 * for each ButtonSpecs row. The constructor makes all of it once. Prepare then shows the type's
 * image, hides the buttons outside the set, repacks and centres the rest, and fixes the size from
 * the text. ShowMessageDialog picks the parent, prepares the dialog, relabels OK as Close for an
 * empty set, stores the help data on the Help button for sbHelpClick, runs the dialog modally and
 * deletes it.
 */
#include "common/ui/MessageDialogFM.h"

#include "common/ClassesHooks.h"
#include "common/LangTools.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

using namespace MessageDialogResult;

// Name finds the button again with findChild, Member is the set bit that shows it, Result is what
// its click returns through done(), and Width is its fixed pixel width.
struct TButtonSpec {
    const char* Name;
    const char* Caption;
    TMsgDlgBtn Member;
    int Result;
    int Width;
};

// The buttons in their left-to-right order.
constexpr TButtonSpec ButtonSpecs[] = {
    {"sbYes", "Yes", TMsgDlgBtn::mbYes, mrYes, 61},
    {"sbNo", "No", TMsgDlgBtn::mbNo, mrNo, 61},
    {"sbOk", "OK", TMsgDlgBtn::mbOK, mrOk, 61},
    {"sbCancel", "Cancel", TMsgDlgBtn::mbCancel, mrCancel, 61},
    {"sbAbort", "Abort", TMsgDlgBtn::mbAbort, mrAbort, 61},
    {"sbIgnore", "Ignore", TMsgDlgBtn::mbIgnore, mrIgnore, 61},
    {"sbAll", "All", TMsgDlgBtn::mbAll, mrAll, 61},
    {"sbNoToAll", "No to all", TMsgDlgBtn::mbNoToAll, mrNoToAll, 60},
    {"sbYesToAll", "Yes to all", TMsgDlgBtn::mbYesToAll, mrYesToAll, 61},
    {"sbHelp", "Help", TMsgDlgBtn::mbHelp, mrNone, 61},
    {"sbRetry", "Retry", TMsgDlgBtn::mbRetry, mrRetry, 61},
};

constexpr int DesignWidth = 769;
constexpr int DesignHeight = 210;
constexpr int ImagesDesignWidth = 97;
constexpr int RightWidth = 39;
constexpr int BottomHeight = 35;
constexpr int ButtonMargin = 4;
constexpr int ButtonTop = 5;
constexpr int ButtonHeight = 25;
// With ImageWidth this makes the image column 2*20+55 = 95 pixels wide in Prepare.
constexpr int ImageLeft = 20;
constexpr int ImageWidth = 55;
constexpr int ImageHeight = 50;
// Room the text column keeps at least, and beside its widest line.
constexpr int MinTextWidth = 200;
constexpr int TextPadding = 10;

// Keys under which ShowMessageDialog stores the window id and the help page on the Help button.
const char* const AttrWinHandle = "AttrWinHandle";
const char* const AttrHelpLink = "AttrHelpLink";

QFont PixelFont(const QString& AFamily, int APixels) {
    QFont font(AFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(APixels);
    return font;
}

QWidget* NewPanel(QWidget* AParent, const char* AName) {
    auto* panel = new QWidget(AParent);
    panel->setObjectName(QLatin1String(AName));
    return panel;
}

QLabel* NewImage(QWidget* AParent, const char* AName, const char* AMeaning,
                 QStyle::StandardPixmap AIcon, int ATop) {
    auto* image = new QLabel(AParent);
    image->setObjectName(QLatin1String(AName));
    image->setGeometry(ImageLeft, ATop, ImageWidth, ImageHeight);
    image->setAlignment(Qt::AlignCenter);
    // The icon drawn as large as fits, keeping its proportions.
    const QIcon icon = image->style()->standardIcon(AIcon);
    image->setPixmap(icon.pixmap(QSize(ImageWidth, ImageHeight)));
    // A screen reader names the kind of message the picture stands for.
    image->setAccessibleName(QString::fromLatin1(AMeaning));
    image->hide();
    return image;
}

// Lines as a string list counts them: a line break at the very end starts no new line.
QStringList SplitLines(const QString& AText) {
    // \r\n comes first in the pattern, so a Windows line end counts as one break.
    QStringList lines = AText.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // "a\nb\n" gives a, b and an empty string; the empty last one is dropped, leaving 2 lines.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The main window of the program: a shown one first.
QWidget* FindMainWindow() {
    // The first hidden main window is kept as the fallback; with no main window the result is null
    // and the dialog has no parent.
    QWidget* hidden = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMainWindow*>(widget))
            continue;
        if (widget->isVisible())
            return widget;
        if (!hidden)
            hidden = widget;
    }
    return hidden;
}

THelpSettings& MutableHelpSettings() {
    static THelpSettings settings;
    return settings;
}

} // namespace

// Panels come first because the buttons are parented to PanelButtons, and translation comes last
// so that every caption exists.
TfmMessageDlg::TfmMessageDlg(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("fmMessageDlg"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 10));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(242, 239, 223));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(DesignWidth, DesignHeight);
    CreatePanels();
    CreateButtons();
    CurrentLocale().TranslateComponent(this);
    // CreateButtons has packed all eleven buttons: 670 pixels of buttons plus 8 of margin each
    // gives 758.
    FInitialPanelButtonsWidth = PanelButtons->width();
}

// The message panel takes all spare height above the 35-pixel bottom strip; inside it the centre
// column stretches between the fixed image and right columns.
void TfmMessageDlg::CreatePanels() {
    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    PanelMessage = NewPanel(this, "PanelMessage");
    auto* messageLayout = new QHBoxLayout(PanelMessage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(0);

    PanelImages = NewPanel(PanelMessage, "PanelImages");
    PanelImages->setFixedWidth(ImagesDesignWidth);
    // The starting tops are 13, 66 and 118; Prepare moves all three to ImageInfo's top.
    ImageInfo =
        NewImage(PanelImages, "ImageInfo", "Information", QStyle::SP_MessageBoxInformation, 13);
    ImageExclamation =
        NewImage(PanelImages, "ImageExclamation", "Warning", QStyle::SP_MessageBoxWarning, 66);
    ImageQuestion =
        NewImage(PanelImages, "ImageQuestion", "Question", QStyle::SP_MessageBoxQuestion, 118);

    PanelCenter = NewPanel(PanelMessage, "PanelCenter");
    auto* centerLayout = new QVBoxLayout(PanelCenter);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    LabelCaption = new QLabel(PanelCenter);
    LabelCaption->setObjectName(QStringLiteral("LabelCaption"));
    LabelCaption->setAlignment(Qt::AlignCenter);
    LabelCaption->setWordWrap(true);
    // Markup-like messages show exactly as typed.
    LabelCaption->setTextFormat(Qt::PlainText);
    LabelCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelCaption->setFont(PixelFont(QStringLiteral("MS Sans Serif"), 9));
    QPalette labelPalette = LabelCaption->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::black);
    LabelCaption->setPalette(labelPalette);
    centerLayout->addWidget(LabelCaption);

    PanelRight = NewPanel(PanelMessage, "PanelRight");
    PanelRight->setFixedWidth(RightWidth);

    messageLayout->addWidget(PanelImages);
    messageLayout->addWidget(PanelCenter, 1);
    messageLayout->addWidget(PanelRight);

    PanelBottom = NewPanel(this, "PanelBottom");
    PanelBottom->setFixedHeight(BottomHeight);
    // No layout: PackButtons places the buttons and Prepare centres the panel.
    PanelButtons = NewPanel(PanelBottom, "PanelButtons");

    formLayout->addWidget(PanelMessage, 1);
    formLayout->addWidget(PanelBottom);
}

// Buttons are created shown, so the PackButtons call below packs all of them.
void TfmMessageDlg::CreateButtons() {
    for (const TButtonSpec& spec : ButtonSpecs) {
        auto* button = new QPushButton(QString::fromLatin1(spec.Caption), PanelButtons);
        button->setObjectName(QLatin1String(spec.Name));
        button->setFlat(true);
        button->setFixedSize(spec.Width, ButtonHeight);
        // Help does not close the dialog, so its Result in the table is never returned.
        if (spec.Member == TMsgDlgBtn::mbHelp) {
            connect(button, &QPushButton::clicked, this, &TfmMessageDlg::sbHelpClick);
        } else {
            const int result = spec.Result;
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
    }
    PackButtons();
}

// The shown buttons side by side from the left, each with its margins.
void TfmMessageDlg::PackButtons() {
    int left = 0;
    for (const TButtonSpec& spec : ButtonSpecs) {
        auto* button = PanelButtons->findChild<QPushButton*>(QLatin1String(spec.Name));
        // isHidden, not isVisible: before the dialog is shown no button is visible, but only the
        // ones Prepare hid are hidden.
        if (button->isHidden())
            continue;
        left += ButtonMargin;
        button->move(left, ButtonTop);
        left += button->width() + ButtonMargin;
    }
    PanelButtons->resize(left, BottomHeight);
}

// Warning and error share one image; mtCustom gets null, so no image shows.
QLabel* TfmMessageDlg::ImageOf(TMsgDlgType DlgType) const {
    switch (DlgType) {
    case TMsgDlgType::mtWarning:
    case TMsgDlgType::mtError:
        return ImageExclamation;
    case TMsgDlgType::mtInformation:
        return ImageInfo;
    case TMsgDlgType::mtConfirmation:
        return ImageQuestion;
    case TMsgDlgType::mtCustom:
        break;
    }
    return nullptr;
}

// How many lines the text takes when wrapped at words to AWidth, in the dialog's font.
int TfmMessageDlg::TextLinesWhenWrapped(const QString& AText, int AWidth) const {
    const QFontMetrics metrics(font());
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, std::max(AWidth, 1), 1 << 20), Qt::TextWordWrap, AText);
    const int lineSpacing = std::max(1, metrics.lineSpacing());
    // Rounds to the nearest line and never goes below 1: 31 pixels at 15-pixel spacing gives
    // (31+7)/15 = 2.
    return std::max(1, (bounds.height() + lineSpacing / 2) / lineSpacing);
}

void TfmMessageDlg::Prepare(QWidget* AParent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                            const QString& AText, const QString& ACaption,
                            const QString& HelpPage) {
    Q_UNUSED(AParent);
    Q_UNUSED(HelpPage);
    // The image of the type, at the top; its column is as wide as the image with its margin on
    // both sides, or as the right margin column when there is none.
    QLabel* const image = ImageOf(DlgType);
    // Every image takes ImageInfo's top, 13, so the one shown sits at the top.
    const int imageTop = ImageInfo->y();
    for (QLabel* each : {ImageInfo, ImageExclamation, ImageQuestion}) {
        each->setVisible(each == image);
        each->move(each->x(), imageTop);
    }
    // 95 with an image; without one, the right column's 39.
    const int imagesWidth = image ? 2 * image->x() + image->width() : PanelRight->width();
    PanelImages->setFixedWidth(imagesWidth);

    // mbClose has no row in ButtonSpecs, so it never shows a button.
    for (const TButtonSpec& spec : ButtonSpecs)
        PanelButtons->findChild<QPushButton*>(QLatin1String(spec.Name))
            ->setHidden(!Buttons.Contains(spec.Member));
    PackButtons();
    const int buttonsWidth = PanelButtons->width();

    setWindowTitle(ACaption.isEmpty() ? QGuiApplication::applicationDisplayName() : ACaption);
    const QStringList lines = SplitLines(AText);
    LabelCaption->setText(lines.join(QLatin1Char('\n')));

    const int columnsWidth = imagesWidth + PanelRight->width();
    // Yes and No (138) with an image (95+39 = 134) give max(138, 334) = 334.
    int width = std::max(buttonsWidth, columnsWidth + MinTextWidth);
    const QFontMetrics metrics(font());
    const int textHeight = metrics.height();
    // The bottom strip, the image and its top margin twice: 35+50+2*13 = 111.
    const int fixedHeight = PanelBottom->height() + ImageInfo->height() + 2 * ImageInfo->y();
    int height = 0;
    if (lines.size() > 1) {
        LabelCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A widest line of 300 pixels needs 310 > 200 at width 334, so the width becomes
        // 134+300+10 = 444.
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // Widened so that the widest line fits the text column unwrapped.
        if (widest + TextPadding > width - columnsWidth)
            width = columnsWidth + widest + TextPadding;
        // One spare line: three lines of height h give 4h+111.
        height = textHeight * (int(lines.size()) + 1) + fixedHeight;
    } else {
        LabelCaption->setAlignment(Qt::AlignCenter);
        // A single line may still wrap, so its wrapped line count sets the height.
        height = textHeight * TextLinesWhenWrapped(AText, width - columnsWidth) + fixedHeight;
    }
    setFixedSize(width, height);
    // In the 334-wide example, (334-138)/2 = 98.
    PanelButtons->move(std::max(0, (width - buttonsWidth) / 2), 0);
}

// Escape and the title-bar close both end here, answering mrCancel rather than QDialog::Rejected.
void TfmMessageDlg::reject() {
    done(mrCancel);
}

void TfmMessageDlg::sbCloseClick() {
    done(mrCancel);
}

void TfmMessageDlg::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    raise();
    activateWindow();
}

void TfmMessageDlg::sbHelpClick() {
    // The sender is the Help button, which holds the values ShowMessageDialog stored on it.
    QObject* const help = sender();
    ShowHelpPage(TCardinalAttr::Get(help, AttrWinHandle)->Value,
                 TStringAttr::Get(help, AttrHelpLink)->Value);
}

int ShowMessageDialog(QWidget* AParent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                      const QString& HelpPage, const QString& ACaption, const QString& AText) {
    // An empty set gives one OK button, relabelled Close below, which still answers mrOk.
    const bool renameOk = Buttons.IsEmpty();
    if (renameOk)
        Buttons.Include(TMsgDlgBtn::mbOK);
    if (!HelpPage.isEmpty())
        Buttons.Include(TMsgDlgBtn::mbHelp);

    QWidget* const parent = AParent ? AParent->window() : FindMainWindow();
    // The QPointer turns null if the dialog is deleted during exec, as when its parent window goes
    // away, and deleting null does nothing.
    QPointer<TfmMessageDlg> dialog = new TfmMessageDlg(parent);
    dialog->Prepare(AParent, DlgType, Buttons, AText, ACaption, HelpPage);
    if (!ACaption.isEmpty())
        dialog->setWindowTitle(ACaption);
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("sbOk"));
    if (renameOk && !ok->isHidden())
        ok->setText(CurrentLocale().TranslateString(QStringLiteral("UMessageDialogFM_Close"),
                                                    QStringLiteral("Close")));
    auto* help = dialog->findChild<QPushButton*>(QStringLiteral("sbHelp"));
    if (!help->isHidden()) {
        TCardinalAttr::Get(help, AttrWinHandle)->Value =
            AParent ? quint32(AParent->window()->effectiveWinId()) : 0;
        // Local 8-bit bytes, which ShowHelpPage decodes the same way.
        TStringAttr::Get(help, AttrHelpLink)->Value = HelpPage.toLocal8Bit();
    }
    const int result = dialog->exec();
    delete dialog;
    return result;
}

const THelpSettings& HelpSettings() {
    return MutableHelpSettings();
}

void SetHelpSettings(const THelpSettings& ASettings) {
    MutableHelpSettings() = ASettings;
}

void ShowHelpPage(quint32 AWinHandle, const QByteArray& AHelpLink) {
    // The browser opens its own window; the asking window plays no part in it.
    Q_UNUSED(AWinHandle);
    const THelpSettings& settings = HelpSettings();
    QString page = QString::fromLocal8Bit(AHelpLink);
    // "intro" becomes "intro.html"; "Intro.HTML" stays as it is.
    if (!page.endsWith(settings.PageExtension, Qt::CaseInsensitive))
        page += settings.PageExtension;
    const QString folder = settings.Folder.isEmpty()
                               ? QApplication::applicationDirPath() + QStringLiteral("/help")
                               : settings.Folder;
    // QDir::filePath leaves an absolute page path unchanged; a relative one goes into the folder.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).filePath(page)));
}

// The message dialog: buttons and their results, the layout by text and type, the Help button,
// and the named attribute components it keeps the help data in.
#include "common/ClassesHooks.h"
#include "common/Errors.h"
#include "common/LangTools.h"
#include "common/ui/MessageDialogFM.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace MessageDialogResult;

// The program's start-up makes the neutral language current before any window exists.
class NeutralLanguage : public ::testing::Environment {
public:
    // LocaleManager() is called for its side effect of making the manager; TearDown releases it
    // after the last test in the binary.
    void SetUp() override { LocaleManager(); }
    void TearDown() override { ReleaseLocaleManager(); }
};
// gtest takes ownership of the environment; the pointer is kept only so that the registration runs
// during static initialisation.
[[maybe_unused]] const auto* const GNeutralLanguage =
    ::testing::AddGlobalTestEnvironment(new NeutralLanguage);

// Width of the image column: 2 * 20 + 55 = 95 pixels. A custom dialog shows no image and uses
// RightWidth (39) there instead.
constexpr int ImagesWidth = 2 * 20 + 55;
constexpr int RightWidth = 39;
// Bottom strip, image height and twice the image's top.
constexpr int FixedHeight = 35 + 50 + 2 * 13;

// Runs AAction on the message dialog as soon as it is shown modally.
void WhenShown(std::function<void(TfmMessageDlg&)> AAction) {
    // ShowMessageDialog blocks in a modal loop, so the action is queued before the call. This
    // timer fires every 10 ms inside that loop until the active modal widget is a visible
    // TfmMessageDlg.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, AAction] {
        auto* dialog = qobject_cast<TfmMessageDlg*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // The timer is deleted later because this slot is still running on it. It is stopped
        // before the action so that an action which processes events cannot fire it again.
        poll->deleteLater();
        poll->stop();
        AAction(*dialog);
    });
    poll->start(10);
}

// Finds a dialog button by object name; yields null if there is none.
QPushButton* Button(QWidget& ADialog, const char* AName) {
    return ADialog.findChild<QPushButton*>(QLatin1String(AName));
}

// The shown buttons, left to right.
QStringList ShownButtons(QWidget& ADialog) {
    // isHidden rather than isVisible, so prepared dialogs that were never shown still report their
    // buttons; sorting by x gives left-to-right order.
    QList<QPushButton*> shown;
    for (QPushButton* button : ADialog.findChildren<QPushButton*>())
        if (!button->isHidden())
            shown.append(button);
    std::sort(shown.begin(), shown.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList names;
    for (QPushButton* button : shown)
        names.append(button->objectName());
    return names;
}

// Height of one text line in the dialog's font; the layout checks multiply it by a line count.
int TextHeight(const QWidget& ADialog) {
    return QFontMetrics(ADialog.font()).height();
}

// One button of the set, its object name, and the result the dialog must return when it is
// pressed. All, NoToAll and YesToAll results are given as plain numbers.
struct ButtonCase {
    TMsgDlgBtn Member;
    const char* Name;
    int Result;
};

// Makes gtest show the case's button name in test names and failures.
void PrintTo(const ButtonCase& ACase, std::ostream* AStream) {
    *AStream << ACase.Name;
}

class MessageDialogButtonTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(MessageDialogButtonTest, PressingTheButtonReturnsItsResult) {
    const ButtonCase& param = GetParam();
    QString caption;
    WhenShown([&](TfmMessageDlg& ADialog) {
        caption = ADialog.windowTitle();
        // A set of one member shows exactly that button.
        EXPECT_EQ(ShownButtons(ADialog), QStringList{QLatin1String(param.Name)});
        Button(ADialog, param.Name)->click();
    });
    EXPECT_EQ(ShowMessageDialog(nullptr, TMsgDlgType::mtConfirmation, {param.Member}, QString(),
                                QStringLiteral("Question"), QStringLiteral("Go on?")),
              param.Result);
    EXPECT_EQ(caption, QStringLiteral("Question"));
}

INSTANTIATE_TEST_SUITE_P(EveryButton, MessageDialogButtonTest,
                         ::testing::Values(ButtonCase{TMsgDlgBtn::mbYes, "sbYes", mrYes},
                                           ButtonCase{TMsgDlgBtn::mbNo, "sbNo", mrNo},
                                           ButtonCase{TMsgDlgBtn::mbOK, "sbOk", mrOk},
                                           ButtonCase{TMsgDlgBtn::mbCancel, "sbCancel", mrCancel},
                                           ButtonCase{TMsgDlgBtn::mbAbort, "sbAbort", mrAbort},
                                           ButtonCase{TMsgDlgBtn::mbIgnore, "sbIgnore", mrIgnore},
                                           ButtonCase{TMsgDlgBtn::mbAll, "sbAll", 12},
                                           ButtonCase{TMsgDlgBtn::mbNoToAll, "sbNoToAll", 13},
                                           ButtonCase{TMsgDlgBtn::mbYesToAll, "sbYesToAll", 14},
                                           ButtonCase{TMsgDlgBtn::mbRetry, "sbRetry", mrRetry}));

TEST(MessageDialogTest, ButtonsKeepTheirOrderAndTheRowIsCentred) {
    TfmMessageDlg dialog;
    // Eleven slots: ten buttons 61 wide and one 60 wide, each plus an 8-pixel margin, giving 690 +
    // 68 = 758.
    EXPECT_EQ(dialog.InitialPanelButtonsWidth(), 10 * (61 + 8) + (60 + 8));
    dialog.Prepare(
        nullptr, TMsgDlgType::mtWarning,
        {TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbHelp, TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYes},
        QStringLiteral("Text"), QString(), QString());
    // The row keeps a fixed order whatever order the set lists, and Help appears because it was
    // asked for.
    EXPECT_EQ(ShownButtons(dialog),
              (QStringList{QStringLiteral("sbYes"), QStringLiteral("sbNoToAll"),
                           QStringLiteral("sbHelp"), QStringLiteral("sbRetry")}));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("PanelButtons"));
    // Four shown buttons: 3 * 69 + 68 = 275 pixels, centred in the dialog's width.
    const int buttonsWidth = 3 * (61 + 8) + (60 + 8);
    EXPECT_EQ(row->width(), buttonsWidth);
    EXPECT_EQ(row->x(), (dialog.width() - buttonsWidth) / 2);
    // The packed buttons leave no gaps beyond their margins.
    EXPECT_EQ(Button(dialog, "sbYes")->x(), 4);
    EXPECT_EQ(Button(dialog, "sbNoToAll")->x(), 4 + 61 + 8);

    // Every button shown: the row is wider than the text's minimum and sets the width.
    TfmMessageDlg all;
    all.Prepare(nullptr, TMsgDlgType::mtWarning,
                {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel,
                 TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore, TMsgDlgBtn::mbAll,
                 TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYesToAll, TMsgDlgBtn::mbHelp},
                QStringLiteral("Text"), QString(), QString());
    // The 758-pixel row is wider than 95 + 39 + 200 = 334, so it sets the dialog's width and
    // starts at x = 0.
    EXPECT_EQ(all.width(), all.InitialPanelButtonsWidth());
    EXPECT_EQ(all.findChild<QWidget*>(QStringLiteral("PanelButtons"))->x(), 0);
}

// With no buttons asked for, the dialog shows sbOk labelled "Close", and pressing it answers mrOk.
TEST(MessageDialogTest, EmptySetShowsOneCloseButtonAnsweringOk) {
    QString caption;
    QStringList shown;
    WhenShown([&](TfmMessageDlg& ADialog) {
        shown = ShownButtons(ADialog);
        caption = Button(ADialog, "sbOk")->text();
        Button(ADialog, "sbOk")->click();
    });
    EXPECT_EQ(ShowMessageDialog(nullptr, TMsgDlgType::mtInformation, {}, QString(), QString(),
                                QStringLiteral("Done.")),
              mrOk);
    EXPECT_EQ(shown, QStringList{QStringLiteral("sbOk")});
    EXPECT_EQ(caption, QStringLiteral("Close"));

    // The caption is the translation of the key.
    QTemporaryDir folder;
    // A minimal language file that translates only the Close key; LoadLocale makes it current.
    const QString language = folder.filePath(QStringLiteral("lang.xml"));
    QFile file(language);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><LanguageData NativeName=\"Deutsch\">"
               "<Strings><s ID=\"UMessageDialogFM_Close\">Schliessen</s></Strings>"
               "<Components/></LanguageData>");
    file.close();
    LocaleManager().LoadLocale(language);
    WhenShown([&](TfmMessageDlg& ADialog) {
        caption = Button(ADialog, "sbOk")->text();
        // reject answers mrCancel, unlike the click above, which answered mrOk.
        ADialog.reject();
    });
    EXPECT_EQ(ShowMessageDialog(nullptr, TMsgDlgType::mtInformation, {}, QString(), QString(),
                                QStringLiteral("Done.")),
              mrCancel);
    // The default language is restored before checking, so later tests see neutral strings.
    LocaleManager().LoadDefaultLocale();
    EXPECT_EQ(caption, QStringLiteral("Schliessen"));
}

// An empty caption falls back to the application's display name, and closing the window answers
// mrCancel.
TEST(MessageDialogTest, ClosingWithoutAButtonAnswersCancelAndTheCaptionDefaultsToTheProgram) {
    QString caption;
    WhenShown([&](TfmMessageDlg& ADialog) {
        caption = ADialog.windowTitle();
        ADialog.close();
    });
    EXPECT_EQ(ShowMessageDialog(nullptr, TMsgDlgType::mtError, {TMsgDlgBtn::mbYes}, QString(),
                                QString(), QStringLiteral("Text")),
              mrCancel);
    EXPECT_EQ(caption, QGuiApplication::applicationDisplayName());
}

// Registered as the handler for file URLs, so opening a help page records the URL here instead of
// launching a viewer.
class HelpPages : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& AUrl) { Opened.append(AUrl); }

public:
    QList<QUrl> Opened;
};

TEST(MessageDialogTest, HelpPageAddsHelpWhichOpensThePageAndKeepsTheDialog) {
    HelpPages pages;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &pages, "Open");
    // Help folder and extension: page "errors" becomes /opt/help/errors.html.
    SetHelpSettings({QStringLiteral("/opt/help"), QStringLiteral(".html")});
    bool openAfterHelp = false;
    QStringList shown;
    WhenShown([&](TfmMessageDlg& ADialog) {
        shown = ShownButtons(ADialog);
        Button(ADialog, "sbHelp")->click();
        // Lets the help click finish before checking that the dialog stayed open.
        QApplication::processEvents();
        openAfterHelp = ADialog.isVisible();
        Button(ADialog, "sbRetry")->click();
    });
    EXPECT_EQ(ShowMessageDialog(nullptr, TMsgDlgType::mtError, {TMsgDlgBtn::mbRetry},
                                QStringLiteral("errors"), QString(), QStringLiteral("Failed.")),
              mrRetry);
    EXPECT_TRUE(openAfterHelp);
    // A help page adds sbHelp to a set that asked only for Retry, placed to its left.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("sbHelp"), QStringLiteral("sbRetry")}));

    // A page that already ends with the extension, in any case, gets none added.
    ShowHelpPage(0, "Setup.HTML");
    // The handler and settings are cleared before the comparison, so a failing check leaves
    // nothing behind for later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    SetHelpSettings({});
    EXPECT_EQ(pages.Opened,
              (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/opt/help/errors.html")),
                           QUrl::fromLocalFile(QStringLiteral("/opt/help/Setup.HTML"))}));
}

TEST(MessageDialogTest, HelpButtonCarriesItsDataInAttributes) {
    QWidget parent;
    // The parent is shown so that it has a native window id to compare with.
    parent.show();
    QByteArray link;
    WhenShown([&](TfmMessageDlg& ADialog) {
        QPushButton* help = Button(ADialog, "sbHelp");
        // The page name is kept in the string attribute AttrHelpLink, and the parent's window id
        // in the cardinal attribute AttrWinHandle.
        link = TStringAttr::Get(help, "AttrHelpLink")->Value;
        EXPECT_EQ(TCardinalAttr::Get(help, "AttrWinHandle")->Value,
                  quint32(parent.effectiveWinId()));
        ADialog.reject();
    });
    ShowMessageDialog(&parent, TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK}, QStringLiteral("page"),
                      QString(), QStringLiteral("Text"));
    EXPECT_EQ(link, QByteArray("page"));
}

TEST(MessageDialogTest, OnlyOkLeavesAtLeast200PixelsForTheText) {
    for (const TMsgDlgType type : {TMsgDlgType::mtInformation, TMsgDlgType::mtCustom}) {
        TfmMessageDlg dialog;
        dialog.Prepare(nullptr, type, {TMsgDlgBtn::mbOK}, QStringLiteral("Short"), QString(),
                       QString());
        // Information: 95 + 39 + 200 = 334 wide; custom: 39 + 39 + 200 = 278. The height is one
        // text line plus 111.
        const int images = type == TMsgDlgType::mtCustom ? RightWidth : ImagesWidth;
        EXPECT_EQ(dialog.findChild<QWidget*>(QStringLiteral("PanelImages"))->width(), images);
        EXPECT_EQ(dialog.width(), images + RightWidth + 200);
        EXPECT_EQ(dialog.height(), TextHeight(dialog) + FixedHeight);
    }
}

TEST(MessageDialogTest, ImageFollowsTheTypeAtTheTop) {
    const std::pair<TMsgDlgType, const char*> cases[] = {
        {TMsgDlgType::mtWarning, "ImageExclamation"},
        {TMsgDlgType::mtError, "ImageExclamation"},
        {TMsgDlgType::mtInformation, "ImageInfo"},
        {TMsgDlgType::mtConfirmation, "ImageQuestion"},
        {TMsgDlgType::mtCustom, nullptr}};
    for (const auto& [type, expected] : cases) {
        TfmMessageDlg dialog;
        dialog.Prepare(nullptr, type, {TMsgDlgBtn::mbOK}, QStringLiteral("Text"), QString(),
                       QString());
        for (const char* name : {"ImageInfo", "ImageExclamation", "ImageQuestion"}) {
            auto* image = dialog.findChild<QLabel*>(QLatin1String(name));
            // Exactly the image named for the type is shown; a custom dialog shows none.
            EXPECT_EQ(!image->isHidden(), expected && qstrcmp(name, expected) == 0) << name;
            // Every image sits at the top of 13 pixels counted in FixedHeight.
            EXPECT_EQ(image->y(), 13) << name;
        }
    }
}

TEST(MessageDialogTest, LinesAreLeftJustifiedAndSizeTheDialog) {
    TfmMessageDlg dialog;
    dialog.Prepare(nullptr, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK},
                   QStringLiteral("One\r\nTwo\r\nThree"), QString(), QString());
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("LabelCaption"));
    EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
    // Short lines keep the text column at its 200-pixel minimum.
    EXPECT_EQ(dialog.height(), 4 * TextHeight(dialog) + FixedHeight);
    EXPECT_EQ(dialog.width(), ImagesWidth + RightWidth + 200);

    // A line longer than the text column widens the dialog beyond the button row.
    const QString longLine(120, QLatin1Char('W'));
    TfmMessageDlg wide;
    wide.Prepare(nullptr, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel},
                 QStringLiteral("First\n") + longLine + QStringLiteral("\n"), QString(), QString());
    // The long line is wider than the two-button row, so the width becomes 95 + 39 + that line's
    // advance + 10.
    const int widest = QFontMetrics(wide.font()).horizontalAdvance(longLine);
    EXPECT_EQ(wide.width(), ImagesWidth + RightWidth + widest + 10);
    // A line break at the end starts no line of its own.
    EXPECT_EQ(wide.height(), 3 * TextHeight(wide) + FixedHeight);
}

TEST(MessageDialogTest, LongParagraphGetsTheLinesItWrapsTo) {
    QString paragraph;
    for (int i = 0; i < 40; ++i)
        paragraph += QStringLiteral("word%1 ").arg(i);
    TfmMessageDlg dialog;
    dialog.Prepare(nullptr, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, paragraph, QString(),
                   QString());
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("LabelCaption"));
    // A single paragraph without line breaks is centred, while the multi-line text above is
    // left-justified.
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    // The line count is worked back from the height the layout chose.
    const int lines = (dialog.height() - FixedHeight) / TextHeight(dialog);
    EXPECT_GT(lines, 2);
    // The whole text fits the room the dialog gives it.
    const int column = dialog.width() - ImagesWidth - RightWidth;
    // 35 is the bottom strip counted in FixedHeight; the label's wrapped height at the text
    // column's width must fit in the rest.
    EXPECT_LE(label->heightForWidth(column), dialog.height() - 35);
}

// Get returns the existing child of that name, or makes one parented to the owner. The generic Get
// with a meta object finds the same child, and a new cardinal starts at 0.
TEST(AttributeTest, GetFindsOrCreatesANamedChildOfTheClass) {
    QObject owner;
    TStringAttr* link = TStringAttr::Get(&owner, "AttrHelpLink");
    link->Value = "page";
    EXPECT_EQ(link->parent(), &owner);
    EXPECT_EQ(link->objectName(), QStringLiteral("AttrHelpLink"));
    EXPECT_EQ(TStringAttr::Get(&owner, "AttrHelpLink"), link);
    EXPECT_EQ(TCustomAttr::Get(&owner, "AttrHelpLink", TCustomAttr::staticMetaObject), link);
    TCardinalAttr* handle = TCardinalAttr::Get(&owner, "AttrWinHandle");
    EXPECT_EQ(handle->Value, 0u);
    EXPECT_EQ(owner.children().size(), 2);

    // A child of that name of another class, or a name that is no identifier, raises; the
    // attribute that could not be named is not left behind.
    EXPECT_THROW(TCardinalAttr::Get(&owner, "AttrHelpLink"), Exception);
    EXPECT_THROW(TStringAttr::Get(&owner, "Attr Help"), Exception);
    EXPECT_THROW(TStringAttr::Get(&owner, ""), Exception);
    EXPECT_EQ(owner.children().size(), 2);
}

} // namespace

#include "MessageDialogTest.moc"

// The site editor and the XPath check dialog: filling from a row, OK and Cancel, placeholders
// expanded for the requests but stored as typed, Check now, and the XPath check against real
// local pages.
#include "EditorTestSupport.h"

#include "common/LangTools.h"
#include "common/XMLTools.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/DatePlaceholders.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/ui/EditServerFM.h"
#include "remoteclient/ui/EditSiteFM.h"
#include "remoteclient/ui/XPathChecksFM.h"
#include "support/TestHttpServer.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

namespace {

// Two p elements, the first with id a, so //p selects both and //p/@id selects one attribute.
const char* const Page = "<html><body><p id=\"a\">Alpha</p><p>Beta</p></body></html>";
// The answer for //p: each selected node written out and followed by CR LF.
const QString BothParagraphs = QStringLiteral("<p id=\"a\">Alpha</p>\r\n<p>Beta</p>\r\n");

// Pages on 127.0.0.1: /page, /broken (not well-formed), /day/<anything> (the page, recording
// its path), /private (the page behind Basic credentials user/pw).
class PageServer {
public:
    PageServer() {
        auto& routes = FServer.Routes();
        const auto page = [](const char* ABody) {
            return [ABody](const httplib::Request&, httplib::Response& AResponse) {
                AResponse.set_content(ABody, "text/html");
            };
        };
        routes.Get("/page", page(Page));
        routes.Get("/broken", page("<root><a>one</a><a>two</a><b>"));
        // Any path below /day serves the page, and the recorded path shows what a placeholder
        // expanded to.
        routes.Get("/day/.*", page(Page));
        routes.Get("/private", [](const httplib::Request& ARequest, httplib::Response& AResponse) {
            // Without the right Basic credentials the route answers 401 with a challenge, so a
            // client that sends none at first needs a second request.
            if (!HasBasicCredentials(ARequest, "user", "pw")) {
                AResponse.status = 401;
                AResponse.set_header("WWW-Authenticate", "Basic realm=\"pages\"");
                return;
            }
            AResponse.set_content(Page, "text/html");
        });
        FServer.Start();
    }
    QString URL(const QString& APath) const { return FServer.BaseURL() + APath; }
    TestHttpServer FServer;
};

class EditSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocaleManager();
        FRow = FList.AddRow();
        FRow->SetObject(&FSettings);
    }

    QLineEdit* Edit(const char* AName) { return Child<QLineEdit>(FEditor, AName); }
    QLabel* Message() { return Child<QLabel>(FEditor, "LabelMessage"); }

    // Both the URL and the code are set on every call, so no case inherits the previous one's
    // inputs.
    void CheckNow(const QString& AURL, const QString& ACode) {
        Edit("editURL")->setText(AURL);
        Edit("editCode")->setText(ACode);
        Child(FEditor, "bbCheckCode")->click();
    }

    // Opens the XPath dialog from the editor and runs AAction on it.
    void WithXPathDialog(std::function<void(TfmXPathChecks&)> AAction) {
        WhenShown<TfmXPathChecks>(std::move(AAction));
        // Clicking the XPath label opens the dialog modally, which is why the action is handed to
        // WhenShown first.
        Child(FEditor, "LabelXPath")->click();
    }

    QTemporaryDir FDir;
    IXMLOptionsPtr FStore =
        std::make_shared<TXMLOptions>(FDir.filePath(QStringLiteral("Settings.xml")));
    TCheckSiteSettings FSettings{FStore, "ItemS"};
    TSiteList FList{TRowTableBase::TSelectionMode::Multiple};
    TSiteListRow* FRow = nullptr;
    TfmEditSite FEditor;
    PageServer FPages;
};

QsciScintilla* Box(QObject& ADialog, const char* AName) {
    return Child<QsciScintilla>(ADialog, AName);
}

// An empty row gives an inactive editor with interval 1. A filled row's six cells are read in
// order as interval, code, XPath, awaited answer, user name and password. OK writes them all back,
// and the URL keeps {Today} as typed.
TEST_F(EditSiteTest, RowFillsTheDialogAndOkWritesItBack) {
    FEditor.SetItem(FRow);
    EXPECT_FALSE(Child<QCheckBox>(FEditor, "cbActive")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(FEditor, "editMinutes")->value(), 1);

    FRow->SetChecked(true);
    FRow->SetCaption(QStringLiteral("http://site/{Today}"));
    FRow->SetCells({QStringLiteral("30"), QStringLiteral("Alpha"), QStringLiteral("//p"),
                    QStringLiteral("<p>x</p>"), QStringLiteral("user"), QStringLiteral("pw")});
    TfmEditSite editor;
    editor.SetItem(FRow);
    EXPECT_TRUE(Child<QCheckBox>(editor, "cbActive")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(editor, "editMinutes")->value(), 30);
    EXPECT_EQ(Child<QLineEdit>(editor, "editCode")->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(editor.XPathToCheck(), QStringLiteral("//p"));
    EXPECT_EQ(editor.AwaitingXMLResponse(), QStringLiteral("<p>x</p>"));
    EXPECT_EQ(Child<QLineEdit>(editor, "editUsername")->text(), QStringLiteral("user"));
    EXPECT_EQ(Child<QLineEdit>(editor, "editPassword")->text(), QStringLiteral("pw"));

    WhenShown<TfmEditSite>([](TfmEditSite& ADialog) {
        Child<QLineEdit>(ADialog, "editPassword")->setText(QStringLiteral("new"));
        Child(ADialog, "bbOk")->click();
    });
    EXPECT_EQ(editor.ShowModal(), TModalResult::mrOk);
    EXPECT_TRUE(FSettings.Active());
    EXPECT_EQ(FSettings.URL(), QStringLiteral("http://site/{Today}"));
    EXPECT_EQ(FSettings.TimeIntervalMinutes(), 30);
    EXPECT_EQ(FSettings.CheckCode(), QStringLiteral("Alpha"));
    EXPECT_EQ(FSettings.XPathToCheck(), QStringLiteral("//p"));
    EXPECT_EQ(FSettings.AwaitingXMLResponse(), QStringLiteral("<p>x</p>"));
    EXPECT_EQ(FSettings.UserName(), QStringLiteral("user"));
    EXPECT_EQ(FSettings.Password(), QStringLiteral("new"));
    EXPECT_EQ(FRow->Cells(), (QStringList{QStringLiteral("30"), QStringLiteral("Alpha"),
                                          QStringLiteral("//p"), QStringLiteral("<p>x</p>"),
                                          QStringLiteral("user"), QStringLiteral("new")}));
}

// The object names of the controls that Tab visits, starting from the first.
QStringList TabOrder(QWidget& ADialog, const char* AFirst, int ACount) {
    ADialog.show();
    ADialog.activateWindow();
    QApplication::setActiveWindow(&ADialog);
    Child<QWidget>(ADialog, AFirst)->setFocus();
    QStringList visited;
    for (int i = 0; i < ACount; ++i) {
        QWidget* focus = QApplication::focusWidget();
        // Inner widgets of composite controls, such as a spin box's line edit, have no object
        // name, so the nearest named ancestor is recorded.
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentWidget();
        visited.append(focus ? focus->objectName() : QString());
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Tab goes to whichever widget has focus now, and the name is recorded before each press,
        // so the first entry is AFirst.
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
    }
    ADialog.hide();
    return visited;
}

// The site editor puts the code and Check now before the credentials, with the password before the
// user name. The server editor puts the credentials right after Navigate and the interval last.
TEST_F(EditSiteTest, TabOrderOfBothEditors) {
    EXPECT_EQ(TabOrder(FEditor, "cbActive", 8),
              QStringList({"cbActive", "editURL", "bbOpenURL", "editMinutes", "editCode",
                           "bbCheckCode", "editPassword", "editUsername"}));
    TfmEditServer server;
    EXPECT_EQ(TabOrder(server, "cbActive", 7),
              QStringList({"cbActive", "editURL", "bbOpenURL", "editUsername", "editPassword",
                           "bbCheckCode", "editMinutes"}));
}

struct SiteCheckCase {
    QString Path;
    QString Code;
    const char* Text;
    bool Success;
};

// The code search is case-sensitive, and an empty code is never found. A 404, a refused port, an
// empty URL and a URL without a scheme all show "Failed to connect" in red.
TEST_F(EditSiteTest, CheckNowSearchesTheFetchedPage) {
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLocalPort());
    const SiteCheckCase cases[] = {
        {FPages.URL(QStringLiteral("/page")), QStringLiteral("Alpha"), "Code found", true},
        {FPages.URL(QStringLiteral("/page")), QStringLiteral("ALPHA"), "Code not found", false},
        {FPages.URL(QStringLiteral("/page")), QString(), "Code not found", false},
        {FPages.URL(QStringLiteral("/missing")), QStringLiteral("Alpha"), "Failed to connect",
         false},
        {refused, QStringLiteral("Alpha"), "Failed to connect", false},
        {QString(), QStringLiteral("Alpha"), "Failed to connect", false},
        {QStringLiteral("no scheme here"), QStringLiteral("Alpha"), "Failed to connect", false},
    };
    for (const SiteCheckCase& check : cases) {
        CheckNow(check.Path, check.Code);
        EXPECT_EQ(Message()->text(), QLatin1String(check.Text)) << check.Path.toStdString();
        EXPECT_FALSE(Message()->isHidden());
        EXPECT_EQ(Message()->palette().color(QPalette::Window),
                  check.Success ? QColor(0, 128, 0) : QColor(255, 0, 0));
    }
}

// Two requests: the first goes out without credentials, and the typed ones are sent only after the
// 401 challenge.
TEST_F(EditSiteTest, CredentialsComeFromTheDialogWhenTheSiteAsks) {
    Edit("editUsername")->setText(QStringLiteral("user"));
    Edit("editPassword")->setText(QStringLiteral("pw"));
    CheckNow(FPages.URL(QStringLiteral("/private")), QStringLiteral("Beta"));
    EXPECT_EQ(Message()->text(), QStringLiteral("Code found"));
    const auto requests = FPages.FServer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

// The typed URL holds {Today}, and the assertion makes sure expansion really changes it. The
// request path, Navigate and the URL given to the XPath dialog all use the expanded form. OK
// stores the typed form in both the settings and the row caption.
TEST_F(EditSiteTest, PlaceholdersAreExpandedForRequestsButStoredAsTyped) {
    TOpenedUrls urls({QStringLiteral("http")});
    const QString typed = FPages.URL(QStringLiteral("/day/{Today}"));
    const QString expanded = ExpandDatePlaceholders(typed);
    ASSERT_NE(expanded, typed);
    FEditor.SetItem(FRow);
    CheckNow(typed, QStringLiteral("Alpha"));
    EXPECT_EQ(Message()->text(), QStringLiteral("Code found"));
    EXPECT_EQ(QString::fromStdString(FPages.FServer.Requests().back().Path), QUrl(expanded).path());
    Child(FEditor, "bbOpenURL")->click();
    EXPECT_EQ(urls.Opened, QList<QUrl>{QUrl(expanded)});
    QString xpathURL;
    WithXPathDialog([&](TfmXPathChecks& ADialog) {
        xpathURL = ADialog.URL();
        ADialog.reject();
    });
    EXPECT_EQ(xpathURL, expanded);
    // bbOkClick is called directly; it writes back without the dialog ever having been shown
    // modally.
    FEditor.bbOkClick();
    EXPECT_EQ(FSettings.URL(), typed);
    EXPECT_EQ(FRow->Caption(), typed);
}

// Cancel in the XPath dialog keeps the editor's XPath and answer, and OK there copies them into
// the editor only. Cancel in the site editor then leaves the row cell and the settings untouched.
TEST_F(EditSiteTest, XPathDialogCancelKeepsAndSiteCancelDiscards) {
    FRow->SetCells({QStringLiteral("5"), QString(), QStringLiteral("//old"),
                    QStringLiteral("old answer"), QString(), QString()});
    FEditor.SetItem(FRow);
    bool startedEmpty = false;
    WithXPathDialog([&](TfmXPathChecks& ADialog) {
        EXPECT_EQ(Child<QLineEdit>(ADialog, "LabEdXPath")->text(), QStringLiteral("//old"));
        EXPECT_EQ(Box(ADialog, "EdAwaitingResponse")->text(), QStringLiteral("old answer"));
        // The real and raw boxes start empty each time the dialog opens, so no earlier response is
        // shown.
        startedEmpty = Box(ADialog, "EdRealResponse")->text().isEmpty() &&
                       Box(ADialog, "edRawResponse")->text().isEmpty();
        Child<QLineEdit>(ADialog, "LabEdXPath")->setText(QStringLiteral("//new"));
        Child(ADialog, "bbCancel")->click();
    });
    EXPECT_TRUE(startedEmpty);
    EXPECT_EQ(FEditor.XPathToCheck(), QStringLiteral("//old"));
    EXPECT_EQ(FEditor.AwaitingXMLResponse(), QStringLiteral("old answer"));

    WithXPathDialog([&](TfmXPathChecks& ADialog) {
        Child<QLineEdit>(ADialog, "LabEdXPath")->setText(QStringLiteral("//new"));
        Box(ADialog, "EdAwaitingResponse")->setText(QStringLiteral("new answer"));
        Child(ADialog, "bbOk")->click();
    });
    EXPECT_EQ(FEditor.XPathToCheck(), QStringLiteral("//new"));
    EXPECT_EQ(FEditor.AwaitingXMLResponse(), QStringLiteral("new answer"));
    WhenShown<TfmEditSite>([](TfmEditSite& ADialog) { Child(ADialog, "bbCancel")->click(); });
    EXPECT_EQ(FEditor.ShowModal(), TModalResult::mrCancel);
    EXPECT_EQ(FRow->Cell(2), QStringLiteral("//old"));
    // The settings were never written, so their XPath is still empty rather than //old.
    EXPECT_EQ(FSettings.XPathToCheck(), QString());
}

class XPathDialogTest : public ::testing::Test {
protected:
    // The dialog points at /page and is shown before each test; Check types the expression and
    // awaited answer and clicks Check.
    void SetUp() override {
        LocaleManager();
        FDialog.SetURL(FPages.URL(QStringLiteral("/page")));
        FDialog.show();
    }
    void Check(const QString& AXPath, const QString& AAwaiting = QString()) {
        Child<QLineEdit>(FDialog, "LabEdXPath")->setText(AXPath);
        Box(FDialog, "EdAwaitingResponse")->setText(AAwaiting);
        Child(FDialog, "bbCheckCode")->click();
    }
    QString Real() { return Box(FDialog, "EdRealResponse")->text(); }
    QString Raw() { return Box(FDialog, "edRawResponse")->text(); }
    bool Matches() { return Child<QCheckBox>(FDialog, "cbResponseMatch")->isChecked(); }

    PageServer FPages;
    TfmXPathChecks FDialog;
};

TEST_F(XPathDialogTest, RealResponseAndMatchAreTheSiteChecks) {
    // Leading spaces and an extra trailing CR LF in the awaited text still match, and the raw box
    // holds the page exactly as fetched.
    Check(QStringLiteral("//p"), QStringLiteral("  <p id=\"a\">Alpha</p>\r\n<p>Beta</p>\r\n\r\n"));
    EXPECT_EQ(Raw(), QLatin1String(Page));
    EXPECT_EQ(Real(), BothParagraphs);
    EXPECT_TRUE(Matches());
    // The same nodes separated by a line feed alone do not match.
    Check(QStringLiteral("//p"), QStringLiteral("<p id=\"a\">Alpha</p>\n<p>Beta</p>"));
    EXPECT_FALSE(Matches());
    // Nothing selected matches an empty answer.
    Check(QStringLiteral("//table"));
    EXPECT_EQ(Real(), QString());
    EXPECT_TRUE(Matches());
    // An attribute is written as name="value".
    Check(QStringLiteral("//p/@id"), QStringLiteral("id=\"a\""));
    EXPECT_TRUE(Matches());
}

// Each failure must clear a match left by the check before it.
TEST_F(XPathDialogTest, FailuresShowInTheRealBoxAndClearTheMatch) {
    Check(QStringLiteral("//p"), BothParagraphs);
    ASSERT_TRUE(Matches());
    // An expression the library rejects shows the library's message.
    Check(QStringLiteral("//p["), BothParagraphs);
    EXPECT_FALSE(Matches());
    EXPECT_FALSE(Real().isEmpty());
    EXPECT_NE(Real(), QStringLiteral("Bad response"));
    // A failed fetch shows "Bad response" and keeps the raw box.
    Check(QStringLiteral("//p"), BothParagraphs);
    FDialog.SetURL(FPages.URL(QStringLiteral("/missing")));
    Check(QStringLiteral("//p"), BothParagraphs);
    EXPECT_EQ(Real(), QStringLiteral("Bad response"));
    EXPECT_FALSE(Matches());
    EXPECT_EQ(Raw(), QLatin1String(Page));
    // A page that is not well-formed is evaluated as far as the parser got.
    FDialog.SetURL(FPages.URL(QStringLiteral("/broken")));
    // The page breaks off at an unclosed b, yet both a elements parsed before it are selected, and
    // an awaited text without the final CR LF still matches.
    Check(QStringLiteral("//a"), QStringLiteral("<a>one</a>\r\n<a>two</a>"));
    EXPECT_TRUE(Matches());
}

TEST_F(XPathDialogTest, EnterInTheExpressionRunsTheCheckUnlessShiftOrCtrlIsHeld) {
    QLineEdit* expression = Child<QLineEdit>(FDialog, "LabEdXPath");
    const auto pressEnter = [&](Qt::KeyboardModifiers AModifiers) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, AModifiers);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, AModifiers);
        QApplication::sendEvent(expression, &press);
        QApplication::sendEvent(expression, &release);
    };
    expression->setText(QStringLiteral("//p"));
    // Shift+Enter and Ctrl+Enter neither run the check nor send a request.
    for (const Qt::KeyboardModifiers held :
         {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        pressEnter(held);
        EXPECT_TRUE(Real().isEmpty());
        EXPECT_TRUE(FPages.FServer.Requests().empty());
    }
    pressEnter(Qt::NoModifier);
    EXPECT_EQ(Real(), BothParagraphs);
    // The default button never saw the key: the dialog is still open.
    EXPECT_TRUE(FDialog.isVisible());
    // The dialog's result stays 0, so plain Enter ran only the check and did not accept the
    // dialog.
    EXPECT_EQ(FDialog.result(), 0);
}

} // namespace

// The server editor: filling from a list row, OK and Cancel, Navigate, and Check now against
// real local servers for every outcome the dialog shows.
#include "EditorTestSupport.h"

#include "common/LangTools.h"
#include "common/XMLTools.h"
#include "common/ui/MessageDialogFM.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/HttpRequests.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/ui/DialogRequest.h"
#include "remoteclient/ui/EditServerFM.h"
#include "support/TestHttpServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh settings file in a temporary directory, a one-row server list and one
// editor.
class EditServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocaleManager();
        FRow = FList.AddRow();
        // The row carries FSettings as its object, which is how OK in the editor reaches the
        // stored settings as well as the row.
        FRow->SetObject(&FSettings);
    }

    QLineEdit* Edit(const char* AName) { return Child<QLineEdit>(FEditor, AName); }
    QLabel* Message() { return Child<QLabel>(FEditor, "LabelMessage"); }
    QPushButton* Details() { return Child(FEditor, "LabelShowDetails"); }
    // The message's colour is the Window role of its palette; the tests expect green (0,128,0)
    // after success and red (255,0,0) after failure.
    QColor MessageColor() { return Message()->palette().color(QPalette::Window); }

    // Check now on a URL as typed in the dialog.
    void CheckNow(const QString& AURL) {
        // Only the URL is set here; the user name and password keep whatever the test typed
        // before, and the typed URL is used even when the row's caption differs.
        Edit("editURL")->setText(AURL);
        Child(FEditor, "bbCheckCode")->click();
    }

    QTemporaryDir FDir;
    IXMLOptionsPtr FStore =
        std::make_shared<TXMLOptions>(FDir.filePath(QStringLiteral("Settings.xml")));
    TCheckServerSettings FSettings{FStore, "ItemA"};
    TServerList FList{TRowTableBase::TSelectionMode::Multiple};
    TServerListRow* FRow = nullptr;
    // FEditor is declared after the list and row it is given, so it is destroyed before them.
    TfmEditServer FEditor;
};

// A row with no caption or cells gives an inactive, empty editor with the smallest interval, and
// both the message and the Details button stay hidden until a check runs.
TEST_F(EditServerTest, NewRowStartsClearedWithIntervalOne) {
    FEditor.SetItem(FRow);
    EXPECT_FALSE(Child<QCheckBox>(FEditor, "cbActive")->isChecked());
    EXPECT_EQ(Edit("editURL")->text(), QString());
    EXPECT_EQ(Child<QSpinBox>(FEditor, "editMinutes")->value(), 1);
    EXPECT_TRUE(Message()->isHidden());
    EXPECT_TRUE(Details()->isHidden());
}

// The interval cell is parsed and kept in range. Non-numeric text, zero, a negative number and an
// empty cell all give 1, and "5000000000" is cut to 1000000. A new editor is built for each cell
// so nothing carries over between cases.
TEST_F(EditServerTest, RowFillsTheControlsAndTheIntervalStaysInItsRange) {
    const std::pair<const char*, int> intervals[] = {
        {"15", 15}, {"abc", 1}, {"0", 1}, {"-5", 1}, {"5000000000", 1000000}, {"", 1}};
    for (const auto& [cell, expected] : intervals) {
        FRow->SetChecked(true);
        FRow->SetCaption(QStringLiteral("http://host:9000"));
        FRow->SetCells({QLatin1String(cell), QStringLiteral("admin"), QStringLiteral("pw")});
        TfmEditServer editor;
        editor.SetItem(FRow);
        EXPECT_EQ(Child<QSpinBox>(editor, "editMinutes")->value(), expected) << cell;
        EXPECT_TRUE(Child<QCheckBox>(editor, "cbActive")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(editor, "editURL")->text(), QStringLiteral("http://host:9000"));
        EXPECT_EQ(Child<QLineEdit>(editor, "editUsername")->text(), QStringLiteral("admin"));
        EXPECT_EQ(Child<QLineEdit>(editor, "editPassword")->text(), QStringLiteral("pw"));
    }
}

// OK stores what the controls hold without checking it, so the empty URL is written as is. The
// row's cells receive the interval, user name and password in that order.
TEST_F(EditServerTest, OkWritesSettingsAndRowWithoutValidation) {
    FEditor.SetItem(FRow);
    // ShowModal does not return until the dialog closes, so the edits and the OK click are handed
    // to WhenShown to run while it is open.
    WhenShown<TfmEditServer>([this](TfmEditServer&) {
        Child<QCheckBox>(FEditor, "cbActive")->setChecked(true);
        Edit("editUsername")->setText(QStringLiteral("monitor"));
        Edit("editPassword")->setText(QStringLiteral("s3cret"));
        Child<QSpinBox>(FEditor, "editMinutes")->setValue(25);
        Child(FEditor, "bbOk")->click();
    });
    EXPECT_EQ(FEditor.ShowModal(), TModalResult::mrOk);
    EXPECT_TRUE(FSettings.Active());
    EXPECT_EQ(FSettings.URL(), QString());
    EXPECT_EQ(FSettings.TimeIntervalMinutes(), 25);
    EXPECT_EQ(FSettings.Username(), QStringLiteral("monitor"));
    EXPECT_EQ(FSettings.Password(), QStringLiteral("s3cret"));
    EXPECT_TRUE(FRow->Checked());
    EXPECT_EQ(FRow->Caption(), QString());
    EXPECT_EQ(FRow->Cells(), (QStringList{QStringLiteral("25"), QStringLiteral("monitor"),
                                          QStringLiteral("s3cret")}));
}

// Navigate opens the text of the URL box directly; no row has been set.
TEST_F(EditServerTest, NavigateOpensTheURLAsTyped) {
    TOpenedUrls urls({QStringLiteral("http")});
    Edit("editURL")->setText(QStringLiteral("http://127.0.0.1:8080/"));
    Child(FEditor, "bbOpenURL")->click();
    EXPECT_EQ(urls.Opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/"))});
}

// A report server: /full, /no-total, /no-time, /text, /missing (404), /broken (500) below it.
class ReportServer {
public:
    ReportServer() { AddRoutes(); }
    // The same routes are served over TLS with the given certificate.
    explicit ReportServer(const TestCertificate& ACertificate) : FServer(ACertificate) {
        AddRoutes();
    }
    void AddRoutes() {
        // The body pointer is captured by value, so only string literals, which outlive the
        // server, are passed in.
        const auto report = [](const char* ABody) {
            return [ABody](const httplib::Request&, httplib::Response& AResponse) {
                AResponse.set_content(ABody, "text/xml");
            };
        };
        auto& routes = FServer.Routes();
        routes.Get("/full/Report", report("<Report><CurrentTime>10:20:30</CurrentTime><Memory>"
                                          "<PhysicalFree>512</PhysicalFree><TotalFree>2048"
                                          "</TotalFree></Memory></Report>"));
        routes.Get("/no-total/Report",
                   report("<Report><CurrentTime>10:20:30</CurrentTime></Report>"));
        // /no-time has Memory but no CurrentTime and is reported as a bad response, while
        // /no-total has a time without TotalFree and shows "Unknown".
        routes.Get("/no-time/Report", report("<Report><Memory/></Report>"));
        routes.Get("/text/Report", report("this is no XML"));
        // /broken answers 500 with no body; /missing has no route, so the server's own 404 reaches
        // the client.
        routes.Get("/broken/Report", [](const httplib::Request&, httplib::Response& AResponse) {
            AResponse.status = 500;
        });
        FServer.Start();
    }
    // The check appends /Report to this URL, and a trailing slash is not doubled: /full and /full/
    // both request /full/Report.
    QString URL(const char* APath) const { return FServer.BaseURL() + QLatin1String(APath); }
    TestHttpServer FServer;
};

struct CheckCase {
    const char* Path;
    const char* Text;
    bool Success;
    // Whether the Details button should be visible after the check.
    bool Details;
};

// A parsed report is green without details. An XML answer lacking the time, or text that is no
// XML, is red "Bad response" without details. A 404 or a 500 is red with details.
TEST_F(EditServerTest, CheckNowShowsEachOutcomeInTheDialogOnly) {
    ReportServer server;
    const CheckCase cases[] = {
        {"/full", "10:20:30: Total free: 2048 MB", true, false},
        {"/full/", "10:20:30: Total free: 2048 MB", true, false},
        {"/no-total", "10:20:30: Total free: Unknown MB", true, false},
        {"/no-time", "Bad response", false, false},
        {"/text", "Bad response", false, false},
        {"/missing", "Failed to connect", false, true},
        {"/broken", "HTTP/1.1 500 Internal Server Error", false, true},
    };
    // The stored caption differs from every checked URL, to show that Check now uses the typed URL
    // and leaves the caption alone.
    FRow->SetCaption(QStringLiteral("http://stored"));
    FEditor.SetItem(FRow);
    Edit("editUsername")->setText(QStringLiteral("admin"));
    Edit("editPassword")->setText(QStringLiteral("secret"));
    for (const CheckCase& check : cases) {
        CheckNow(server.URL(check.Path));
        EXPECT_EQ(Message()->text(), QLatin1String(check.Text)) << check.Path;
        EXPECT_FALSE(Message()->isHidden());
        EXPECT_EQ(MessageColor(), check.Success ? QColor(0, 128, 0) : QColor(255, 0, 0))
            << check.Path;
        EXPECT_EQ(!Details()->isHidden(), check.Details) << check.Path;
        // Details holds only the latest message, so each check replaces the list instead of adding
        // to it.
        EXPECT_EQ(FEditor.Details(), QStringList{QLatin1String(check.Text)});
        // The button is enabled again once each check ends.
        EXPECT_TRUE(Child(FEditor, "bbCheckCode")->isEnabled());
    }
    // Each request went to the report below the URL as typed, with Basic credentials at once.
    const auto requests = server.FServer.Requests();
    // One request per case, the 404 and 500 included, so a failed check is not retried.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].Path, "/full/Report");
    EXPECT_EQ(requests[1].Path, "/full/Report");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
    // Nothing reached the row or its settings.
    EXPECT_EQ(FRow->Caption(), QStringLiteral("http://stored"));
    EXPECT_EQ(FSettings.URL(), QString());
}

// Only the scheme's letters are changed; the check must still choose TLS and reach the same
// report.
TEST_F(EditServerTest, HttpsAddressInAnyLetterCaseIsCheckedOverTls) {
    ReportServer server(TestCertificate::Shared());
    const QString url =
        server.URL("/full").replace(QStringLiteral("https://"), QStringLiteral("HTTPS://"));
    CheckNow(url);
    EXPECT_EQ(Message()->text(), QStringLiteral("10:20:30: Total free: 2048 MB"));
}

TEST_F(EditServerTest, UnreachableOrMalformedURLShowsTheFailureWithDetails) {
    // A port with nothing listening, an empty URL and a URL without a scheme all fail before any
    // report is read. Each must give a red message other than "Bad response", with Details shown.
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(UnusedLocalPort());
    for (const QString& url : {refused, QString(), QStringLiteral("no scheme here")}) {
        CheckNow(url);
        EXPECT_FALSE(Message()->text().isEmpty()) << url.toStdString();
        EXPECT_NE(Message()->text(), QStringLiteral("Bad response"));
        EXPECT_EQ(MessageColor(), QColor(255, 0, 0));
        EXPECT_FALSE(Details()->isHidden());
    }
}

// The button is disabled while its check runs; the keyboard focus must come back to it, not
// stay on the interval box where the next key would change the interval.
TEST_F(EditServerTest, CheckNowKeepsTheKeyboardFocus) {
    ReportServer server;
    FEditor.show();
    FEditor.activateWindow();
    // Focus is set only after the window is active, since focus in an inactive window cannot be
    // checked this way.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FEditor));
    QPushButton* check = Child(FEditor, "bbCheckCode");
    check->setFocus();
    ASSERT_TRUE(check->hasFocus());
    CheckNow(server.URL("/full"));
    EXPECT_EQ(Message()->text(), QStringLiteral("10:20:30: Total free: 2048 MB"));
    EXPECT_TRUE(check->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
}

TEST_F(EditServerTest, DetailsShowTheMessagesInACustomDialog) {
    ReportServer server;
    CheckNow(server.URL("/missing"));
    QString caption;
    QString text;
    // The flag starts true, so a dialog that never appeared fails the last check.
    bool imageShown = true;
    WhenShown<TfmMessageDlg>([&](TfmMessageDlg& ADialog) {
        caption = ADialog.windowTitle();
        text = Child<QLabel>(ADialog, "LabelCaption")->text();
        imageShown = false;
        for (QLabel* image :
             {Child<QLabel>(ADialog, "ImageInfo"), Child<QLabel>(ADialog, "ImageExclamation"),
              Child<QLabel>(ADialog, "ImageQuestion")})
            imageShown = imageShown || !image->isHidden();
        Child(ADialog, "sbOk")->click();
    });
    Details()->click();
    EXPECT_EQ(caption, QStringLiteral("Details"));
    EXPECT_EQ(text, QStringLiteral("Failed to connect"));
    EXPECT_FALSE(imageShown);
}

// The row is filled from stored settings by FillServerListRow. A check and an interval change made
// inside the dialog are both dropped by Cancel.
TEST_F(EditServerTest, CancelAfterCheckNowChangesNothing) {
    ReportServer server;
    FSettings.SetURL(QStringLiteral("http://old"));
    FSettings.SetTimeIntervalMinutes(7);
    FSettings.SetUsername(QStringLiteral("u"));
    FSettings.SetPassword(QStringLiteral("p"));
    FillServerListRow(*FRow, FSettings);
    FEditor.SetItem(FRow);
    WhenShown<TfmEditServer>([&](TfmEditServer& ADialog) {
        CheckNow(server.URL("/full"));
        Child<QSpinBox>(ADialog, "editMinutes")->setValue(99);
        Child(ADialog, "bbCancel")->click();
    });
    EXPECT_EQ(FEditor.ShowModal(), TModalResult::mrCancel);
    EXPECT_EQ(FRow->Caption(), QStringLiteral("http://old"));
    EXPECT_EQ(FRow->Cells(),
              (QStringList{QStringLiteral("7"), QStringLiteral("u"), QStringLiteral("p")}));
    EXPECT_EQ(FSettings.URL(), QStringLiteral("http://old"));
    EXPECT_EQ(FSettings.TimeIntervalMinutes(), 7);
}

// The route waits 1.5 s before answering, longer than the 100 ms timer that rejects the dialog
// during the check.
TEST_F(EditServerTest, ClosingDuringAHangingCheckStopsWaitingAndDropsTheLateAnswer) {
    TestHttpServer server;
    server.Routes().Get("/hang/Report",
                        [&server](const httplib::Request&, httplib::Response& AResponse) {
                            server.Wait(std::chrono::milliseconds(1500));
                            AResponse.set_content("<Report><CurrentTime>late</CurrentTime>"
                                                  "</Report>",
                                                  "text/xml");
                        });
    server.Start();
    // The editor is on the heap so it can be deleted before the late answer arrives.
    auto* editor = new TfmEditServer;
    editor->SetItem(FRow);
    int result = -1;
    WhenShown<TfmEditServer>([&](TfmEditServer& ADialog) {
        Child<QLineEdit>(ADialog, "editURL")->setText(server.BaseURL() + QStringLiteral("/hang"));
        QTimer::singleShot(100, &ADialog, [&ADialog] {
            // The window keeps handling events during the check, and takes no second click.
            EXPECT_FALSE(Child(ADialog, "bbCheckCode")->isEnabled());
            ADialog.reject();
        });
        Child(ADialog, "bbCheckCode")->click();
    });
    result = int(editor->ShowModal());
    EXPECT_EQ(result, int(TModalResult::mrCancel));
    // The message stays hidden: closing during the check left no outcome in the dialog.
    EXPECT_TRUE(Child<QLabel>(*editor, "LabelMessage")->isHidden());
    delete editor;
    // The answer arrives after the dialog has gone, and is dropped.
    EXPECT_TRUE(WaitUntil([] { return RunningDialogRequests() == 0; }));
    // One request only: closing did not start a second one.
    EXPECT_EQ(server.Requests().size(), 1u);
}

} // namespace

// A pin is read from an old key and stored, then the server presents a new key. The check shows
// "Certificate changed" with both pins, sends no request and reveals the trust button. Trusting
// puts the new pin in the box, the next check reaches the server, and OK stores the new pin.
TEST_F(EditServerTest, ANewKeyGetsNothingUntilTheOperatorTrustsIt) {
    const TestCertificate oldKey;
    const TestCertificate newKey;
    TestHttpServer server(newKey);
    server.Routes().Get("/Report", [](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_content("<Report><CurrentTime>12:00</CurrentTime></Report>", "text/xml");
    });
    server.Start();
    // The old server runs only inside this lambda, long enough to read its key's pin.
    const std::optional<QByteArray> oldPin = [&] {
        TestHttpServer old(oldKey);
        old.Start();
        return ReadServerPublicKeyPin(old.BaseURL());
    }();
    ASSERT_TRUE(oldPin);
    FSettings.SetPinnedPublicKey(QString::fromLatin1(*oldPin));
    FillServerListRow(*FRow, FSettings);
    FEditor.SetItem(FRow);
    EXPECT_EQ(Edit("editPinnedPublicKey")->text(), QString::fromLatin1(*oldPin));
    // isVisibleTo judges visibility relative to the editor, so it works although the editor is
    // never shown.
    EXPECT_FALSE(Child(FEditor, "bbTrustCertificate")->isVisibleTo(&FEditor));

    CheckNow(server.BaseURL());
    ASSERT_TRUE(
        WaitUntil([&] { return Child(FEditor, "bbTrustCertificate")->isVisibleTo(&FEditor); }));
    const QByteArray newPin = ReadServerPublicKeyPin(server.BaseURL()).value_or(QByteArray());
    EXPECT_TRUE(Message()->text().startsWith(QStringLiteral("Certificate changed")));
    EXPECT_TRUE(Message()->text().contains(QString::fromLatin1(*oldPin)));
    EXPECT_TRUE(Message()->text().contains(QString::fromLatin1(newPin)));
    // The key mismatch stops the check before any HTTP request is sent.
    EXPECT_TRUE(server.Requests().empty());

    Child(FEditor, "bbTrustCertificate")->click();
    EXPECT_EQ(Edit("editPinnedPublicKey")->text(), QString::fromLatin1(newPin));
    CheckNow(server.BaseURL());
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }));
    Child(FEditor, "bbOk")->click();
    EXPECT_EQ(FSettings.PinnedPublicKey(), QString::fromLatin1(newPin));
}

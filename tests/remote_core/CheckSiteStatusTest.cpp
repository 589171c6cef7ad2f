/*
 * Drives TCheckSiteStatus against a local HTTP server whose routes serve an XML feed, a page
 * behind Basic authentication, a 404 page and a 4096-byte body, with time frozen by a ManualClock
 * installed for the fixture's lifetime. Each test sets fields on one shared TCheckSiteSettings,
 * builds a status over it, calls CheckStatus and reads the outcome through Snapshot or single
 * getters. Settings changed after the status is built are seen by later checks, as the XPath and
 * failure tests show. The tests cover XPath answers, date placeholders in the URL, credentials
 * sent only after a 401, failure bookkeeping, the inactive case, and a background check whose
 * completion arrives on the main thread.
 */
#include "remoteclient/core/CheckSiteStatus.h"

#include "common/Clock.h"
#include "remoteclient/core/XPathResponse.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The fixed start date is 15 June 2012, so the placeholder test expects {Today} to expand to
// 2012.06.15.
const QDateTime Start(QDate(2012, 6, 15), QTime(9, 30));
// Entry 2 holds a title and an empty element, so an XPath over its children yields two nodes;
// Alpha appears only in entry 1, Beta only in entry 2, and Welcome nowhere, which gives the last
// failure case its Code not found.
const char* const Feed = "<?xml version=\"1.0\"?>\n<feed><entry id=\"1\"><title>Alpha</title>"
                         "</entry><entry id=\"2\"><title>Beta</title><empty/></entry></feed>";

class CheckSiteStatusTest : public testing::Test {
protected:
    // FClock is declared before FClockScope, so it exists when its function is installed, and
    // members are destroyed in reverse order, so the override is removed before the clock goes.
    CheckSiteStatusTest() : FClock(Start), FClockScope(FClock.Function()) {
        // The pattern accepts any path under /feed/, so /feed/today, /feed/x and the expanded date
        // path all get the same feed.
        FServer.Routes().Get(R"(/feed/(.*))", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(Feed, "application/xml");
        });
        FServer.Routes().Get("/private", [](const httplib::Request& request, httplib::Response& r) {
            // Without the exact user and password the route answers 401 with a Basic challenge, so
            // the client sees a challenge before it sends any credentials.
            if (!HasBasicCredentials(request, "reader", "pw")) {
                r.status = 401;
                r.set_header("WWW-Authenticate", "Basic realm=\"site\"");
                return;
            }
            r.set_content("members only: Welcome", "text/html");
        });
        // The body holds the check code, but the 404 status makes a check here fail rather than
        // find the code.
        FServer.Routes().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("Welcome to the error page", "text/html");
        });
        // 4096 bytes is above the 1024-byte MaxPageBytes used in the failure test.
        FServer.Routes().Get("/big", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(4096, 'W'), "text/plain");
        });
        FServer.Start();
        // Every test shares these: the site is active and NextCheckDT is expected 15 × 60 seconds
        // after each check.
        FSettings.SetActive(true);
        FSettings.SetTimeIntervalMinutes(15);
    }

    ManualClock FClock;
    ScopedClockOverride FClockScope;
    TestHttpServer FServer;
    TCheckSiteSettings FSettings{nullptr, "ItemSite"};
};

TEST_F(CheckSiteStatusTest, ValidatesTheXPathAnswerTakenFromTheLivePage) {
    FSettings.SetURL(FServer.BaseURL() + "/feed/today");
    FSettings.SetCheckCode(QStringLiteral("Beta"));
    // Selects every child of entry 2: the title and the empty element.
    FSettings.SetXPathToCheck(QStringLiteral("//entry[@id='2']/*"));
    // What the XPath check dialog shows as its real response, stored as the awaited answer.
    FSettings.SetAwaitingXMLResponse(
        BuildXPathResponse(QString::fromUtf8(Feed), FSettings.XPathToCheck()));
    // Each selected node is serialised and ended with CRLF, so two nodes give two CRLF-terminated
    // lines.
    ASSERT_EQ(FSettings.AwaitingXMLResponse(),
              QStringLiteral("<title>Beta</title>\r\n<empty/>\r\n"));
    TCheckSiteStatus status(FSettings);
    // Moves the clock 90 seconds so the check times differ from the start time.
    FClock.Advance(90);

    status.CheckStatus();

    const TCheckStatusData after = status.Snapshot();
    EXPECT_EQ(after.CurrentStatusText, QStringLiteral("Validated"));
    EXPECT_TRUE(after.CurrentStatusSuccess);
    EXPECT_EQ(after.LastCheckDT, FClock.Now());
    EXPECT_EQ(after.LastSuccessDT, FClock.Now());
    // With the 15-minute interval, a check at 09:31:30 schedules the next one for 09:46:30.
    EXPECT_EQ(after.NextCheckDT, FClock.Now().addSecs(15 * 60));
    EXPECT_EQ(after.DowntimeMinutes, 0);
    // Body keeps the raw bytes of the fetched page.
    EXPECT_EQ(status.Body(), QByteArray(Feed));

    // Same page, different awaited answer: the XPath result no longer matches it.
    FSettings.SetAwaitingXMLResponse(QStringLiteral("<title>Alpha</title>"));
    status.CheckStatus();
    EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("XPath mistmatch"));
    // An unclosed predicate makes the XPath itself invalid, which is reported with the parsing
    // error text.
    FSettings.SetXPathToCheck(QStringLiteral("//entry["));
    status.CheckStatus();
    EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("XML parsing error"));
}

TEST_F(CheckSiteStatusTest, FetchesTodaysDateWhileTheSettingsKeepThePlaceholder) {
    FSettings.SetURL(FServer.BaseURL() + "/feed/{Today}");
    FSettings.SetCheckCode(QStringLiteral("Alpha"));
    TCheckSiteStatus status(FSettings);

    status.CheckStatus();

    EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("Code found"));
    ASSERT_EQ(FServer.Requests().size(), 1u);
    // The request carries the start date in the default yyyy.mm.dd pattern.
    EXPECT_EQ(FServer.Requests()[0].Path, "/feed/2012.06.15");
    // The expansion applies to the request only; neither the stored URL nor the item URL is
    // rewritten.
    EXPECT_EQ(FSettings.URL(), FServer.BaseURL() + "/feed/{Today}");
    EXPECT_EQ(status.GetItemURL(), FSettings.URL());
}

TEST_F(CheckSiteStatusTest, GivesCredentialsWhenTheSiteAsksForThem) {
    FSettings.SetURL(FServer.BaseURL() + "/private");
    FSettings.SetCheckCode(QStringLiteral("Welcome"));
    FSettings.SetUserName(QStringLiteral("reader"));
    FSettings.SetPassword(QStringLiteral("pw"));
    TCheckSiteStatus status(FSettings);

    status.CheckStatus();

    EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("Code found"));
    // Two requests: the first, without an Authorization header, draws the 401, and the second
    // carries the credentials.
    ASSERT_EQ(FServer.Requests().size(), 2u);
    EXPECT_FALSE(FServer.Requests()[0].HasHeader("Authorization"));
}

TEST_F(CheckSiteStatusTest, FailuresMoveTheTimesOnAndCountTheDowntime) {
    FSettings.SetCheckCode(QStringLiteral("Welcome"));
    TRequestOptions options;
    // Reading stops at 1024 bytes, so the 4096-byte /big page exceeds the limit.
    options.MaxPageBytes = 1024;
    TCheckSiteStatus status(FSettings, options);
    const struct {
        QString URL;
        const char* Text;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLocalPort()), "Failed to connect"},
        {FServer.BaseURL() + "/missing", "Failed to connect"},
        {FServer.BaseURL() + "/private", "Failed to connect"}, // no credentials set
        {FServer.BaseURL() + "/big",
         "The answer is larger than 1024 bytes and was not read further"},
        {FServer.BaseURL() + "/feed/x", "Code not found"},
    };
    // Each pass advances 630 seconds yet expects downtime to grow by exactly 10 minutes; after two
    // checks 1260 seconds have passed, but 20 minutes are expected, not 21.
    qint32 downtime = 0;
    for (const auto& c : cases) {
        FClock.Advance(10 * 60 + 30);
        FSettings.SetURL(c.URL);
        status.CheckStatus();
        downtime += 10;
        const TCheckStatusData after = status.Snapshot();
        EXPECT_EQ(after.CurrentStatusText, QString::fromUtf8(c.Text)) << c.URL.toStdString();
        EXPECT_FALSE(after.CurrentStatusSuccess);
        EXPECT_EQ(after.DowntimeMinutes, downtime) << c.URL.toStdString();
        EXPECT_EQ(after.LastCheckDT, FClock.Now());
        EXPECT_EQ(after.NextCheckDT, FClock.Now().addSecs(15 * 60));
        // No case succeeds, so LastSuccessDT stays invalid throughout.
        EXPECT_FALSE(after.LastSuccessDT.isValid());
    }
}

TEST_F(CheckSiteStatusTest, InactiveSiteIsNotFetched) {
    FSettings.SetURL(FServer.BaseURL() + "/feed/x");
    FSettings.SetCheckCode(QStringLiteral("Alpha"));
    FSettings.SetActive(false);
    TCheckSiteStatus status(FSettings);
    // Taken before the check so the times can be compared afterwards and shown unchanged.
    const TCheckStatusData before = status.Snapshot();
    FClock.Advance(3600);

    status.CheckStatus();

    const TCheckStatusData after = status.Snapshot();
    EXPECT_EQ(after.CurrentStatusText, QStringLiteral("Disabled"));
    EXPECT_FALSE(after.CurrentStatusSuccess);
    EXPECT_EQ(after.LastCheckDT, before.LastCheckDT);
    EXPECT_EQ(after.NextCheckDT, before.NextCheckDT);
    EXPECT_EQ(after.DowntimeMinutes, 0);
    // The disabled status made no request at all.
    EXPECT_TRUE(FServer.Requests().empty());
}

TEST_F(CheckSiteStatusTest, BackgroundCheckHandsTheFinishedResultToTheMainThread) {
    FSettings.SetURL(FServer.BaseURL() + "/feed/x");
    FSettings.SetCheckCode(QStringLiteral("Alpha"));
    TCheckSiteStatus status(FSettings);
    QObject receiver;
    QString seenText;
    QThread* seenThread = nullptr;
    // The address of row is passed as the owner pointer and must come back unchanged in the
    // completion.
    int row = 7;
    void* seenOwner = nullptr;
    // Allocated with new and never deleted by the test; the loop below waits for RunningCount to
    // fall to zero.
    new TCheckStatusAsync(&row, status.AsInterface<ICheckStatus>(),
                          TCheckNotifyEvent(&receiver, [&](void* AOwner, const ICheckStatusPtr&) {
                              seenOwner = AOwner;
                              seenThread = QThread::currentThread();
                              // Reads the status inside the completion, so the outcome must
                              // already be recorded when it is called.
                              seenText = status.CurrentStatusText();
                          }));
    QElapsedTimer timer;
    timer.start();
    // Processing events lets the queued completion run on this thread; the loop gives up after 5
    // seconds, so a stuck check fails the expectations instead of hanging.
    while (TCheckStatusAsync::RunningCount() != 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    EXPECT_EQ(seenText, QStringLiteral("Code found"));
    EXPECT_EQ(seenOwner, &row);
    EXPECT_EQ(seenThread, QCoreApplication::instance()->thread());
}

} // namespace

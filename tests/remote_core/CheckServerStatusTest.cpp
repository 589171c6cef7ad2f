/*
 * Exercises TCheckServerStatus against a local HTTP test server under a manual clock, checking how
 * each answer to the report and reboot requests sets the status text, the success flag, the check
 * times and the downtime. The fixture starts the clock at a fixed time, installs it as the time
 * source for the test's life, and fills settings with an active item, a five-minute interval and
 * the credentials that Serve's routes demand. A test registers routes, starts the server, points
 * the settings' URL at it, advances the clock, runs CheckStatus or Reboot, and compares Snapshot
 * records taken before and after.
 */
#include "remoteclient/core/CheckServerStatus.h"

#include "common/Clock.h"
#include "support/TestHttpServer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <pugixml.hpp>

using namespace std::chrono_literals;

namespace {

// The report's CurrentTime is copied into the status text as written; it is not compared with the
// clock.
const QDateTime Start(QDate(2024, 3, 10), QTime(12, 0));
const char* const FullReport = "<Report><CurrentTime>2024-03-10 12:02:59</CurrentTime><Memory>"
                               "<PhysicalFree>812</PhysicalFree><TotalFree>2300</TotalFree>"
                               "</Memory></Report>";

class CheckServerStatusTest : public testing::Test {
protected:
    // FClock is declared before FClockScope, so it is built first and the override refers to a
    // live clock for the whole test.
    CheckServerStatusTest() : FClock(Start), FClockScope(FClock.Function()) {
        FSettings.SetActive(true);
        FSettings.SetTimeIntervalMinutes(5);
        FSettings.SetUsername(QStringLiteral("admin"));
        // Basic credentials join user and password with a colon, so a colon inside the password
        // must still reach the server intact.
        FSettings.SetPassword(QStringLiteral("pa:ss"));
    }

    // Serves APath with the given answer to requests with the right credentials.
    void Serve(const std::string& APath, int AStatus, std::string ABody) {
        // The handler captures its answer by value because the server calls it after Serve has
        // returned; a request without these credentials gets 403.
        FServer.Routes().Get(
            APath, [AStatus, ABody](const httplib::Request& request, httplib::Response& response) {
                if (!HasBasicCredentials(request, "admin", "pa:ss")) {
                    response.status = 403;
                    return;
                }
                response.status = AStatus;
                response.set_content(ABody, "text/xml");
            });
    }

    ManualClock FClock;
    ScopedClockOverride FClockScope;
    TestHttpServer FServer;
    TCheckServerSettings FSettings{nullptr, "ItemServer"};
};

struct TAnswerCase {
    const char* Name;
    int Status;
    const char* Body;
    const char* Text;
    bool Success;
    // Whether the answer counts as a completed check that sets the check times.
    bool TimesMove;
};

// Test names and failures show the case by its name rather than by its bytes.
void PrintTo(const TAnswerCase& ACase, std::ostream* AStream) {
    *AStream << ACase.Name;
}

class ServerAnswerTest : public CheckServerStatusTest,
                         public testing::WithParamInterface<TAnswerCase> {};

TEST_P(ServerAnswerTest, SetsTextAndTiming) {
    const TAnswerCase& c = GetParam();
    Serve("/Report", c.Status, c.Body);
    FServer.Start();
    FSettings.SetURL(FServer.BaseURL());
    TCheckServerStatus status(FSettings);
    const TCheckStatusData before = status.Snapshot();
    // 2 minutes 59 seconds after creation; a failed check adds this as 2 downtime minutes, whole
    // minutes only.
    FClock.Advance(2 * 60 + 59);

    status.CheckStatus();

    const TCheckStatusData after = status.Snapshot();
    EXPECT_EQ(after.CurrentStatusText, QString::fromUtf8(c.Text));
    EXPECT_EQ(after.CurrentStatusSuccess, c.Success);
    // Answers that do not count leave every time and the downtime as they were.
    if (!c.TimesMove) {
        EXPECT_EQ(after.LastCheckDT, before.LastCheckDT);
        EXPECT_EQ(after.NextCheckDT, before.NextCheckDT);
        EXPECT_EQ(after.LastSuccessDT, before.LastSuccessDT);
        EXPECT_EQ(after.DowntimeMinutes, 0);
        return;
    }
    const QDateTime now = FClock.Now();
    EXPECT_EQ(after.LastCheckDT, now);
    // Next check is now plus the 5-minute interval; success stamps LastSuccessDT and adds no
    // downtime, while a failure leaves it null and adds 2.
    EXPECT_EQ(after.NextCheckDT, now.addSecs(5 * 60));
    EXPECT_EQ(after.LastSuccessDT, c.Success ? now : QDateTime());
    EXPECT_EQ(after.DowntimeMinutes, c.Success ? 0 : 2);
}

// A 200 answer counts as a check even when its body is unusable and reads "Bad response"; 404
// reads "Failed to connect" and 500 its status line, both without moving times. A missing Memory
// section reads "Unknown" for both values. The lambda makes each case's Name the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAnswerTest,
    testing::Values(
        TAnswerCase{"FullReport", 200, FullReport,
                    "2024-03-10 12:02:59: Physical free: 812 MB, Total free: 2300 MB.", true, true},
        TAnswerCase{"NoMemorySection", 200, "<Report><CurrentTime>t</CurrentTime></Report>",
                    "t: Physical free: Unknown MB, Total free: Unknown MB.", true, true},
        TAnswerCase{"NotXml", 200, "Service is starting", "Bad response", false, true},
        TAnswerCase{"NoCurrentTime", 200, "<Report><Memory/></Report>", "Bad response", false,
                    true},
        TAnswerCase{"NotFound", 404, "", "Failed to connect", false, false},
        TAnswerCase{"ServerError", 500, "", "HTTP/1.1 500 Internal Server Error", false, false}),
    [](const testing::TestParamInfo<TAnswerCase>& info) { return info.param.Name; });

TEST_F(CheckServerStatusTest, JoinsReportToTheBaseUrlWithOneSlash) {
    Serve("/svc/Report", 200, FullReport);
    FServer.Start();
    TCheckServerStatus status(FSettings);
    // With and without the trailing slash the base must give one request to /svc/Report, with
    // neither a doubled nor a missing slash.
    for (const QString& base : {FServer.BaseURL() + "/svc/", FServer.BaseURL() + "/svc"}) {
        FSettings.SetURL(base);
        status.CheckStatus();
        EXPECT_TRUE(status.CurrentStatusSuccess()) << base.toStdString();
    }
    ASSERT_EQ(FServer.Requests().size(), 2u);
    EXPECT_EQ(FServer.Requests()[0].Path, "/svc/Report");
    EXPECT_EQ(FServer.Requests()[1].Path, "/svc/Report");
}

TEST_F(CheckServerStatusTest, KeepsTheLastReportAnsweredWithStatus200) {
    Serve("/Report", 200, FullReport);
    FServer.Start();
    FSettings.SetURL(FServer.BaseURL());
    TCheckServerStatus status(FSettings);
    // XmlResult is null before any check and afterwards holds the parsed report, walked here with
    // pugixml's child calls.
    EXPECT_EQ(status.XmlResult(), nullptr);
    status.CheckStatus();
    ASSERT_NE(status.XmlResult(), nullptr);
    EXPECT_STREQ(status.XmlResult()->child("Report").child("Memory").child_value("TotalFree"),
                 "2300");
}

TEST_F(CheckServerStatusTest, ReportOverHttpsWhateverTheSchemeCase) {
    TestHttpServer secure(TestCertificate::Shared());
    secure.Routes().Get("/Report", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(FullReport, "text/xml");
    });
    secure.Start();
    // Upper-case scheme and a route without a credential check: the check passes only if the
    // scheme is taken as HTTPS and the test certificate is accepted.
    FSettings.SetURL(QStringLiteral("HTTPS://127.0.0.1:%1/").arg(secure.Port()));
    TCheckServerStatus status(FSettings);
    status.CheckStatus();
    EXPECT_EQ(status.CurrentStatusText(),
              QStringLiteral("2024-03-10 12:02:59: Physical free: 812 MB, Total free: 2300 MB."));
}

TEST_F(CheckServerStatusTest, RequestErrorsBecomeTheTextAndLeaveTheItemDue) {
    FServer.Routes().Get("/slow/Report", [this](const httplib::Request&, httplib::Response& r) {
        FServer.Wait(10s);
        r.set_content(FullReport, "text/xml");
    });
    FServer.Routes().Get("/big/Report", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(4096, ' ') + FullReport, "text/xml");
    });
    FServer.Start();
    TRequestOptions options;
    options.TotalTimeout = 300ms;
    // A 300 ms total timeout and a 1024-byte cap on the report: the slow route's handler takes far
    // longer, and the big route sends 4096 spaces before the report.
    options.MaxReportBytes = 1024;
    TCheckServerStatus status(FSettings, options);
    const TCheckStatusData before = status.Snapshot();

    // A port nothing listens on; the "onnect" part below matches the refusal text whether
    // "connect" is written with a capital or not.
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(UnusedLocalPort());
    const struct {
        QString URL;
        QString TextPart;
    } cases[] = {{refused, QStringLiteral("onnect")},
                 {FServer.BaseURL() + "/slow", QStringLiteral("timed out")},
                 {FServer.BaseURL() + "/big", QStringLiteral("larger than 1024 bytes")}};
    for (const auto& c : cases) {
        FSettings.SetURL(c.URL);
        // An hour passes before each try, yet the times must not move, since a request error is
        // not a completed check.
        FClock.Advance(60 * 60);
        status.CheckStatus();
        const TCheckStatusData after = status.Snapshot();
        EXPECT_TRUE(after.CurrentStatusText.contains(c.TextPart))
            << after.CurrentStatusText.toStdString();
        // Request errors carry their own text rather than the generic one given for 404 answers.
        EXPECT_NE(after.CurrentStatusText, QStringLiteral("Failed to connect"));
        EXPECT_FALSE(after.CurrentStatusSuccess);
        EXPECT_EQ(after.LastCheckDT, before.LastCheckDT);
        EXPECT_EQ(after.NextCheckDT, before.NextCheckDT);
        EXPECT_EQ(after.DowntimeMinutes, 0);
    }
}

TEST_F(CheckServerStatusTest, DowntimeSumsFailuresOnlyAndNextCheckUses64Bits) {
    // Requests are served by different server threads.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // The handler's copy of the pointer keeps the counter alive; ++ gives 3 on the third request,
    // which alone gets the report, the others "garbage".
    FServer.Routes().Get("/Report", [answered](const httplib::Request&, httplib::Response& r) {
        r.set_content(++*answered == 3 ? FullReport : "garbage", "text/xml");
    });
    FServer.Start();
    FSettings.SetURL(FServer.BaseURL());
    // 2147483647 minutes is 2147483647 * 60 = 128849018820 seconds, past what 32 bits hold, so the
    // next check needs 64-bit arithmetic.
    FSettings.SetTimeIntervalMinutes(std::numeric_limits<qint32>::max());
    TCheckServerStatus status(FSettings);

    FClock.Advance(2 * 60 + 59); // Bad response: +2
    status.CheckStatus();
    FClock.Advance(10 * 60 + 1); // Bad response: +10
    status.CheckStatus();
    FClock.Advance(7 * 60); // success: +0
    status.CheckStatus();

    // 2 + 10 from the two failures; the success adds none and does not reset the sum.
    EXPECT_EQ(status.DowntimeMinutes(), 12);
    EXPECT_TRUE(status.CurrentStatusSuccess());
    EXPECT_EQ(status.NextCheckDT(),
              FClock.Now().addSecs(qint64(std::numeric_limits<qint32>::max()) * 60));
}

TEST_F(CheckServerStatusTest, InactiveServerIsNeitherCheckedNorRebooted) {
    Serve("/Report", 200, FullReport);
    FServer.Start();
    FSettings.SetURL(FServer.BaseURL());
    FSettings.SetActive(false);
    TCheckServerStatus status(FSettings);
    const TCheckStatusData before = status.Snapshot();

    using TOperation = void (TCheckServerStatus::*)();
    for (TOperation operation : std::initializer_list<TOperation>{&TCheckServerStatus::CheckStatus,
                                                                  &TCheckServerStatus::Reboot}) {
        FClock.Advance(60);
        (status.*operation)();
        const TCheckStatusData after = status.Snapshot();
        EXPECT_EQ(after.CurrentStatusText, QStringLiteral("Disabled"));
        EXPECT_FALSE(after.CurrentStatusSuccess);
        EXPECT_EQ(after.LastCheckDT, before.LastCheckDT);
        EXPECT_EQ(after.NextCheckDT, before.NextCheckDT);
    }
    EXPECT_TRUE(FServer.Requests().empty());
}

TEST_F(CheckServerStatusTest, RebootIsInitiatedWhateverTheBodyAndChangesNoTime) {
    FServer.Routes().Get("/Reboot", [](const httplib::Request& request, httplib::Response& r) {
        if (!HasBasicCredentials(request, "admin", "pa:ss")) {
            r.status = 401;
            r.set_header("WWW-Authenticate", "Basic realm=\"Vigilon\"");
            return;
        }
        // The length is passed because the body starts with a NUL byte, which the const char*
        // constructor would take as the end of the string.
        r.set_content(std::string("\0\xff binary", 9), "application/octet-stream");
    });
    FServer.Start();
    FSettings.SetURL(FServer.BaseURL() + "/");
    TCheckServerStatus status(FSettings);
    const TCheckStatusData before = status.Snapshot();
    FClock.Advance(600);

    status.Reboot();

    const TCheckStatusData after = status.Snapshot();
    EXPECT_EQ(after.CurrentStatusText, QStringLiteral("Reboot initiated"));
    EXPECT_TRUE(after.CurrentStatusSuccess);
    EXPECT_EQ(after.LastCheckDT, before.LastCheckDT);
    EXPECT_EQ(after.NextCheckDT, before.NextCheckDT);
    // The first request arrives without credentials and gets the 401 challenge; the retry with
    // credentials gets the body.
    ASSERT_EQ(FServer.Requests().size(), 2u) << "credentials are given only when asked";
    EXPECT_EQ(FServer.Requests()[1].Path, "/Reboot");
}

TEST_F(CheckServerStatusTest, RebootThatIsRefusedFailsToConnect) {
    FServer.Routes().Get("/Reboot", [](const httplib::Request&, httplib::Response& r) {
        r.status = 401;
        r.set_header("WWW-Authenticate", "Basic realm=\"Vigilon\"");
    });
    FServer.Start();
    TCheckServerStatus status(FSettings);
    // A server that keeps answering 401 and a port with no listener both end in "Failed to
    // connect".
    for (const QString& url :
         {FServer.BaseURL(), QStringLiteral("http://127.0.0.1:%1").arg(UnusedLocalPort())}) {
        FSettings.SetURL(url);
        status.Reboot();
        EXPECT_EQ(status.CurrentStatusText(), QStringLiteral("Failed to connect"));
        EXPECT_FALSE(status.CurrentStatusSuccess());
    }
}

} // namespace

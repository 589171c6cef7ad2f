/*
 * Checks the request layer against local TestHttpServer instances. RequestReport is expected to
 * send Basic credentials at once, follow no redirect, keep the status line, speak TLS whatever the
 * scheme's case and accept web schemes only. DownloadURL is expected to give credentials only
 * after a 401 challenge, drop them when a redirect changes host, read file URLs, accept a
 * self-signed certificate, stop at MaxPageBytes and end at TotalTimeout. ParseReportDocument and
 * SelectSingleNodeText are expected to read trimmed node texts and yield nothing for broken input.
 * Each test registers its routes before Start and then inspects what the server recorded.
 */
#include "remoteclient/core/HttpRequests.h"

#include "support/TestHttpServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace std::chrono_literals;

namespace {

// Answers 401 with a Basic challenge until the right credentials come.
void ServeProtected(httplib::Server& AServer, const std::string& APath, const std::string& ABody) {
    // ABody is captured by value because the handler runs on the server's threads after this
    // function has returned.
    AServer.Get(APath, [ABody](const httplib::Request& request, httplib::Response& response) {
        if (!HasBasicCredentials(request, "ann", "s3cret")) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            // The challenge has a body, so a client that treated the 401 as a page would get
            // "challenge page" instead of failing.
            response.set_content("challenge page", "text/plain");
            return;
        }
        response.set_content(ABody, "text/plain");
    });
}

TEST(RequestReport, SendsBasicCredentialsWithTheFirstRequest) {
    TestHttpServer server;
    server.Routes().Get(
        "/Report", [](const httplib::Request& request, httplib::Response& response) {
            // No challenge: a client that waits for one never gets in.
            response.status = HasBasicCredentials(request, "ann", "s3cret") ? 200 : 403;
            response.set_content("<Report/>", "text/xml");
        });
    server.Start();

    const THttpResponse answer = RequestReport(server.BaseURL() + "/Report", QStringLiteral("ann"),
                                               QStringLiteral("s3cret"));
    EXPECT_TRUE(answer.Completed);
    EXPECT_EQ(answer.StatusCode, 200);
    EXPECT_EQ(answer.Body, QByteArray("<Report/>"));
    // Exactly one recorded request shows the credentials went with the first request, with no 401
    // round trip before it.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(RequestReport, DoesNotFollowRedirectsAndKeepsTheStatusLine) {
    TestHttpServer server;
    server.Routes().Get("/Report", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/Elsewhere");
    });
    server.Routes().Get("/Broken", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
    });
    server.Start();

    // Empty user name and password, so only the redirect handling is under test here.
    const THttpResponse redirected = RequestReport(server.BaseURL() + "/Report", {}, {});
    EXPECT_TRUE(redirected.Completed);
    EXPECT_EQ(redirected.StatusCode, 302);
    // /Elsewhere has no route, so following the redirect would have left a second recorded
    // request.
    ASSERT_EQ(server.Requests().size(), 1u);

    const THttpResponse broken = RequestReport(server.BaseURL() + "/Broken", {}, {});
    EXPECT_EQ(broken.StatusCode, 500);
    // The reason phrase is kept as the server sent it, not just the number.
    EXPECT_EQ(broken.StatusLine, QStringLiteral("HTTP/1.1 500 Internal Server Error"));
}

TEST(RequestReport, SpeaksTlsToASelfSignedServerWhateverTheSchemeCase) {
    TestHttpServer server(TestCertificate::Shared());
    server.Routes().Get("/Report", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<Report/>", "text/xml");
    });
    server.Start();

    QString url = server.BaseURL() + "/Report";
    url.replace(0, 5, QStringLiteral("HTTPS"));
    const THttpResponse answer = RequestReport(url, {}, {});
    EXPECT_TRUE(answer.Completed) << answer.ErrorMessage.toStdString();
    EXPECT_EQ(answer.StatusCode, 200);
}

TEST(RequestReport, RefusedConnectionIsAnErrorWithAMessage) {
    const THttpResponse answer =
        RequestReport(QStringLiteral("http://127.0.0.1:%1/Report").arg(UnusedLocalPort()), {}, {});
    EXPECT_FALSE(answer.Completed);
    EXPECT_FALSE(answer.AnswerStarted);
    EXPECT_FALSE(answer.ErrorMessage.isEmpty());
}

TEST(RequestSchemes, ReportsUseWebSchemesOnlyAndDownloadsAlsoReadFiles) {
    QTemporaryDir folder;
    QFile page(folder.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>local</p>");
    page.close();
    const QString fileURL = QUrl::fromLocalFile(page.fileName()).toString();

    // The same file URL is refused by RequestReport but read by DownloadURL.
    EXPECT_FALSE(RequestReport(fileURL, {}, {}).Completed);
    const THttpResponse download = DownloadURL(fileURL, {}, {});
    EXPECT_TRUE(download.Opened()) << download.ErrorMessage.toStdString();
    EXPECT_EQ(download.Body, QByteArray("<p>local</p>"));
    const THttpResponse dict =
        DownloadURL(QStringLiteral("dict://127.0.0.1:%1/d:x").arg(UnusedLocalPort()), {}, {});
    EXPECT_FALSE(dict.Completed);
    EXPECT_TRUE(dict.ErrorMessage.contains(QStringLiteral("not supported")))
        << dict.ErrorMessage.toStdString();
}

TEST(DownloadURL, GivesCredentialsOnlyWhenChallengedAndBypassesCaches) {
    TestHttpServer server;
    ServeProtected(server.Routes(), "/page", "the page");
    server.Start();

    const THttpResponse answer =
        DownloadURL(server.BaseURL() + "/page", QStringLiteral("ann"), QStringLiteral("s3cret"));
    EXPECT_TRUE(answer.Opened());
    EXPECT_EQ(answer.Body, QByteArray("the page"));

    const std::vector<TestRecordedRequest> requests = server.Requests();
    // Two requests are expected: the first carries no Authorization and draws the 401, the retry
    // carries it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_TRUE(requests[1].HasHeader("Authorization"));
    for (const TestRecordedRequest& request : requests) {
        // The retry as well as the first request must carry both no-cache headers.
        EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.Header("Pragma"), "no-cache");
    }
}

TEST(DownloadURL, WrongCredentialsAreNotOpened) {
    TestHttpServer server;
    ServeProtected(server.Routes(), "/page", "the page");
    server.Start();

    const THttpResponse answer =
        DownloadURL(server.BaseURL() + "/page", QStringLiteral("ann"), QStringLiteral("wrong"));
    // The server's 401 stays in StatusCode; a refusal counts as a complete answer, so
    // BrokenWhileReading stays false.
    EXPECT_EQ(answer.StatusCode, 401);
    EXPECT_FALSE(answer.Opened());
    EXPECT_FALSE(answer.BrokenWhileReading());
}

TEST(DownloadURL, FollowsRedirectsButNeverSendsCredentialsToAnotherHost) {
    TestHttpServer other;
    ServeProtected(other.Routes(), "/target", "elsewhere");
    other.Start();
    TestHttpServer server;
    // The target is on the other server's port, so the redirect leaves the host that was given the
    // credentials.
    const std::string target = "http://localhost:" + std::to_string(other.Port()) + "/target";
    server.Routes().Get("/start", [target](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target);
    });
    server.Start();

    const THttpResponse answer =
        DownloadURL(server.BaseURL() + "/start", QStringLiteral("ann"), QStringLiteral("s3cret"));
    // This 401 comes from the other server, which never got credentials; the loop below proves
    // none were sent there.
    EXPECT_EQ(answer.StatusCode, 401);
    ASSERT_FALSE(other.Requests().empty());
    for (const TestRecordedRequest& request : other.Requests())
        EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST(DownloadURL, AcceptsAnyCertificate) {
    TestHttpServer server(TestCertificate::Shared());
    server.Routes().Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure page", "text/html");
    });
    server.Start();

    const THttpResponse answer = DownloadURL(server.BaseURL() + "/page", {}, {});
    EXPECT_TRUE(answer.Opened()) << answer.ErrorMessage.toStdString();
    EXPECT_EQ(answer.Body, QByteArray("secure page"));
}

TEST(DownloadURL, AnswerAboveTheSizeLimitIsNotReadFurther) {
    TestHttpServer server;
    const std::string big(5000, 'x');
    server.Routes().Get("/sized", [big](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "text/plain");
    });
    server.Routes().Get("/chunked", [big](const httplib::Request&, httplib::Response& response) {
        // A chunked answer declares no Content-Length, so the cap has to be caught while reading:
        // five 1000-byte chunks, and the 1024-byte limit is passed during the second.
        response.set_chunked_content_provider("text/plain", [big](size_t, httplib::DataSink& sink) {
            // is_writable turns false once the client drops the connection after hitting the cap,
            // which ends the loop early.
            for (int i = 0; i < 5 && sink.is_writable(); ++i)
                sink.write(big.data(), 1000);
            sink.done();
            return true;
        });
    });
    server.Start();

    TRequestOptions options;
    options.MaxPageBytes = 1024;
    for (const char* path : {"/sized", "/chunked"}) {
        const THttpResponse answer = DownloadURL(server.BaseURL() + path, {}, {}, options);
        EXPECT_FALSE(answer.Opened()) << path;
        EXPECT_TRUE(answer.BrokenWhileReading()) << path;
        // Whatever was read before the cut must itself stay within the 1024-byte limit.
        EXPECT_LE(answer.Body.size(), 1024) << path;
        EXPECT_EQ(answer.ErrorMessage,
                  QStringLiteral("The answer is larger than 1024 bytes and was not read further"))
            << path;
    }
}

TEST(DownloadURL, SlowAnswerEndsAtTheTimeOut) {
    TestHttpServer server;
    server.Routes().Get("/slow", [&server](const httplib::Request&, httplib::Response& response) {
        // Holds the answer back for up to 10 s, far beyond the 300 ms total time-out set below.
        server.Wait(10s);
        response.set_content("late", "text/plain");
    });
    server.Start();

    TRequestOptions options;
    options.TotalTimeout = 300ms;
    const THttpResponse answer = DownloadURL(server.BaseURL() + "/slow", {}, {}, options);
    EXPECT_FALSE(answer.Completed);
    // No body byte arrived before the time-out, so the failure is not a broken read.
    EXPECT_FALSE(answer.BrokenWhileReading());
    EXPECT_TRUE(answer.ErrorMessage.contains(QStringLiteral("timed out")))
        << answer.ErrorMessage.toStdString();
}

TEST(ParseReportDocument, ReadsNodeTextsAndYieldsNothingForBrokenXml) {
    // " 12:00 " must come back trimmed as "12:00", and TotalFree's own "5" joined with its child's
    // "1" as "51".
    const auto report = ParseReportDocument(QStringLiteral(
        "<Report><CurrentTime> 12:00 </CurrentTime><Memory><TotalFree>5<b>1</b></TotalFree>"
        "</Memory></Report>"));
    EXPECT_EQ(SelectSingleNodeText(*report, "/Report/CurrentTime"), QStringLiteral("12:00"));
    EXPECT_EQ(SelectSingleNodeText(*report, "/Report/Memory/TotalFree"), QStringLiteral("51"));
    EXPECT_EQ(SelectSingleNodeText(*report, "/Report/Memory/PhysicalFree"), std::nullopt);
    // A malformed XPath yields nullopt rather than an exception.
    EXPECT_EQ(SelectSingleNodeText(*report, "/Report/["), std::nullopt);

    const auto broken =
        ParseReportDocument(QStringLiteral("<Report><CurrentTime>12:00</CurrentTime><oops"));
    // Broken XML still gives a non-null document, only an empty one, so it can be dereferenced and
    // queried.
    EXPECT_FALSE(broken->first_child());
    EXPECT_EQ(SelectSingleNodeText(*broken, "/Report/CurrentTime"), std::nullopt);
}

} // namespace

// The built VigilonService program, run as a process and asked over real HTTP(S).
#include "support/PrometheusTools.h"
#include "support/TestHttpServer.h"
#include "support/TestVigilonService.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>
#include <pugixml.hpp>

namespace {

// The result of one request: Status stays -1 when no HTTP answer came at all, and Error then holds
// the library's reason.
struct TAnswer {
    int Status = -1; // -1: no answer (Error tells why)
    std::string Body;
    httplib::Headers Headers;
    std::string Error;

    // One value for the name, or an empty string when the header is absent.
    std::string Header(const std::string& AName) const {
        const auto found = Headers.find(AName);
        return found == Headers.end() ? std::string() : found->second;
    }
};

struct TCredentials {
    std::string User;
    std::string Password;
};

// A fresh client for each call, so no connection is reused between calls. Certificate verification
// is off, so an HTTPS service is accepted with whatever certificate it presents; 5 s to connect
// and 10 s to read bound a service that hangs.
TAnswer Get(const QString& ABaseURL, const std::string& APath,
            const std::optional<TCredentials>& ACredentials) {
    httplib::Client client(ABaseURL.toStdString());
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    // Without credentials no Authorization header is sent at all.
    if (ACredentials)
        client.set_basic_auth(ACredentials->User, ACredentials->Password);
    TAnswer answer;
    if (const httplib::Result result = client.Get(APath)) {
        answer.Status = result->status;
        answer.Body = result->body;
        answer.Headers = result->headers;
    } else {
        answer.Error = httplib::to_string(result.error());
    }
    return answer;
}

// The user and password the service is started with by default; every request meant to pass
// authentication uses User.
const TestServiceSettings DefaultSettings;
const TCredentials User{DefaultSettings.Login.toStdString(),
                        DefaultSettings.Password.toStdString()};

// Single-quotes text for a POSIX shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's turns into 'it'\''s'.
QString Quoted(const QString& AText) {
    return u'\'' + QString(AText).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// MemTotal from /proc/meminfo, in kB, divided by 1024 with truncation: 16384500 kB gives 16000 MB.
// A missing line gives 0.
qint64 MemTotalMB() {
    QFile file(QStringLiteral("/proc/meminfo"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    static const QRegularExpression total(QStringLiteral("MemTotal:\\s+(\\d+) kB"));
    return total.match(QString::fromLatin1(file.readAll())).captured(1).toLongLong() / 1024;
}

class VigilonServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<TestVigilonService> Start(const TestServiceSettings& ASettings = {},
                                              const QStringList& AArguments = {}) {
        auto service =
            std::make_unique<TestVigilonService>(VigilonServiceProgram(), ASettings, AArguments);
        // A service that never listens is recorded as a failure but still returned, so the checks
        // that follow fail with its log attached.
        EXPECT_TRUE(service->WaitUntilListening()) << service->Log().toStdString();
        return service;
    }

    // Runs the program with exactly these arguments and settings text; for start-up failures.
    std::unique_ptr<TestVigilonService> Run(const QStringList& AArguments,
                                            const QByteArray& ASettingsText = {},
                                            const QString& AProgram = VigilonServiceProgram()) {
        // A null array writes nothing, leaving the folder without a settings file; a non-null
        // empty array would write an empty file.
        if (!ASettingsText.isNull()) {
            QFile file(SettingsPath());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(ASettingsText);
        }
        return std::make_unique<TestVigilonService>(AProgram, AArguments, FFolder.path());
    }

    QString SettingsPath() const { return FFolder.filePath("HarrowfieldVigilon.ini"); }

    QTemporaryDir FFolder;
};

TEST_F(VigilonServiceTest, ReportsTimeAndFreeMemoryUnderAnyPrefix) {
    // Each pass starts its own service, once over plain HTTP and once over HTTPS.
    for (const bool useSSL : {false, true}) {
        SCOPED_TRACE(useSSL ? "HTTPS" : "HTTP");
        TestServiceSettings settings;
        settings.UseSSL = useSSL;
        const auto service = Start(settings);
        // The prefix before /Report is ignored: the bare path and a two-segment prefix must answer
        // alike.
        for (const char* path : {"/Report", "/farm/server-17/Report"}) {
            const TAnswer answer = Get(service->BaseURL(), path, User);
            ASSERT_EQ(answer.Status, 200) << path << " " << answer.Error;
            // rfind at position 0 is a starts-with test, so a Content-Type with a charset
            // parameter still passes.
            EXPECT_EQ(answer.Header("Content-Type").rfind("text/xml", 0), 0u);

            pugi::xml_document report;
            ASSERT_TRUE(report.load_string(answer.Body.c_str())) << answer.Body;
            const QDateTime time = QDateTime::fromString(
                QString::fromUtf8(report.select_node("/Report/CurrentTime").node().text().get()),
                QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            ASSERT_TRUE(time.isValid()) << answer.Body;
            // The service's clock, in the format above, must be within 60 s of this process's
            // clock.
            EXPECT_LT(std::abs(time.secsTo(QDateTime::currentDateTime())), 60) << answer.Body;
            const long long physical =
                report.select_node("/Report/Memory/PhysicalFree").node().text().as_llong(-1);
            const long long total =
                report.select_node("/Report/Memory/TotalFree").node().text().as_llong(-1);
            // Free physical memory must be positive and no more than installed memory, and
            // TotalFree at least as large.
            EXPECT_GT(physical, 0) << answer.Body;
            EXPECT_LE(physical, MemTotalMB()) << answer.Body;
            EXPECT_GE(total, physical) << answer.Body;
        }
        if (useSSL) {
            // A plain HTTP request to the HTTPS port must not get a 200.
            const TAnswer plain =
                Get(QString(service->BaseURL()).replace("https:", "http:"), "/Report", User);
            EXPECT_NE(plain.Status, 200);
        }
    }
}

TEST_F(VigilonServiceTest, AnswersNotFoundForOtherPaths) {
    const auto service = Start();
    // The root, a near miss, an extra segment, a lowercase name and another action under a prefix
    // all give 404 to an authenticated user, so the match is exact and case-sensitive.
    for (const char* path : {"/", "/Reports", "/Report/now", "/report", "/x/RebootNow"})
        EXPECT_EQ(Get(service->BaseURL(), path, User).Status, 404) << path;
}

TEST_F(VigilonServiceTest, ChallengesRequestsWithoutTheUser) {
    const auto service = Start();
    const std::optional<TCredentials> refused[] = {
        std::nullopt,
        TCredentials{User.User, "wrong"},
        TCredentials{"someone", User.Password},
        TCredentials{"MONITOR", User.Password},
        TCredentials{User.User, "s3cret"}, // the password up to its colon
    };
    int requests = 0;
    // /Reboot is challenged as /Report is: 5 refused credentials on 2 paths make 10 requests, plus
    // the accepted one below makes 11.
    for (const char* path : {"/Report", "/Reboot"}) {
        for (const auto& credentials : refused) {
            const TAnswer answer = Get(service->BaseURL(), path, credentials);
            ++requests;
            EXPECT_EQ(answer.Status, 401) << path << " " << (credentials ? credentials->User : "");
            EXPECT_EQ(answer.Header("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
        }
    }
    EXPECT_EQ(Get(service->BaseURL(), "/Report", User).Status, 200);
    ++requests;
    // Waits for 11 request lines, then requires exactly 11, so refused requests are logged too; no
    // refused /Reboot may be taken as a reboot, and the password must never reach the log.
    EXPECT_TRUE(service->WaitForLog(QStringLiteral("\"GET /"), 15000, requests));
    const QString log = service->Log();
    EXPECT_EQ(log.count(QStringLiteral("\"GET /")), requests) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Reboot requested"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromStdString(User.Password))) << log.toStdString();
}

TEST_F(VigilonServiceTest, RebootRunsTheCommandAfterAnswering) {
    const QString marker = FFolder.filePath("rebooted");
    const auto service =
        Start({}, {"--reboot-command", QStringLiteral("echo rebooted > %1").arg(Quoted(marker))});
    const TAnswer answer = Get(service->BaseURL(), "/farm/web-1/Reboot", User);
    EXPECT_EQ(answer.Status, 200) << answer.Error;
    // The command runs after the answer, so its end is awaited in the log before the marker is
    // read.
    ASSERT_TRUE(service->WaitForLog(QStringLiteral("Reboot command finished")))
        << service->Log().toStdString();
    EXPECT_TRUE(service->Log().contains(
        QStringLiteral("Reboot requested (GET /farm/web-1/Reboot from 127.0.0.1); releasing")));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "rebooted\n");
}

TEST_F(VigilonServiceTest, RebootIsOnlyLoggedWithoutCommandOrWithShutdownDisabled) {
    const QString marker = FFolder.filePath("rebooted");
    const struct {
        const char* Name;
        const char* Behaviour;
        bool WithCommand;
        const char* Expected;
    } cases[] = {
        {"no command", "[Behaviour]\nDisableShutdown=False\n", false,
         "not rebooting: no --reboot-command given"},
        {"shutdown disabled", "[Behaviour]\nDisableShutdown=True\n", true,
         "not rebooting: shutdown is disabled"},
    };
    // Each case starts a fresh service; the reboot request must be answered with 200 and only
    // logged with its reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestServiceSettings settings;
        settings.ExtraText = QString::fromUtf8(c.Behaviour);
        QStringList arguments;
        if (c.WithCommand)
            arguments = {"--reboot-command", QStringLiteral("touch %1").arg(Quoted(marker))};
        const auto service = Start(settings, arguments);
        EXPECT_EQ(Get(service->BaseURL(), "/Reboot", User).Status, 200);
        EXPECT_TRUE(service->WaitForLog(QString::fromUtf8(c.Expected)))
            << service->Log().toStdString();
        EXPECT_EQ(service->Stop(), 0);
        // Meaningful for the "shutdown disabled" case, the only one given a command that would
        // create the marker.
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST_F(VigilonServiceTest, MemoryOverflowAsksForAReboot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not go with the sanitizers' shadow memory";
#endif
    // Remote control is off, so the service serves nothing; it tries to allocate 2000000000 bytes
    // every 100 ms.
    const QByteArray settings = "[Remote]\nEnabled=False\n"
                                "[Memory]\nRebootOnOverflowEnabled=True\n"
                                "CheckBytes=2000000000\nCheckIntervalMSec=100\n";
    // An address space of 1 GB: the check's 2 GB can never be allocated.
    const auto service = Run({"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"",
                              VigilonServiceProgram(), "--config", SettingsPath()},
                             settings, QStringLiteral("/bin/sh"));
    EXPECT_TRUE(service->WaitForLog(QStringLiteral("Reboot requested (memory overflow)")))
        << service->Log().toStdString();
    // The log must give the size that failed.
    EXPECT_TRUE(service->Log().contains(QStringLiteral("cannot allocate 2000000000 bytes")));
}

TEST_F(VigilonServiceTest, MetricsForPrometheusUnderAnyPrefixForTheSameUser) {
    TestServiceSettings settings;
    settings.ExtraText = QStringLiteral("[Memory]\nInitialReserveBytes=2048000\n"
                                        "RebootOnOverflowEnabled=True\nCheckBytes=1024000\n"
                                        "CheckIntervalMSec=100\n");
    const qint64 startedBy = QDateTime::currentSecsSinceEpoch();
    const auto service = Start(settings);
    // /metrics needs the same user as /Report: no credentials and a wrong password both get 401.
    EXPECT_EQ(Get(service->BaseURL(), "/metrics", std::nullopt).Status, 401);
    EXPECT_EQ(Get(service->BaseURL(), "/metrics", TCredentials{User.User, "wrong"}).Status, 401);
    // One reboot request, with no command given, so the reboot counter below must read exactly 1.
    ASSERT_EQ(Get(service->BaseURL(), "/Reboot", User).Status, 200);

    TAnswer answer;
    std::optional<double> checks;
    for (const char* path : {"/metrics", "/farm/server-17/metrics"}) {
        answer = Get(service->BaseURL(), path, User);
        ASSERT_EQ(answer.Status, 200) << path;
        EXPECT_EQ(answer.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    }
    // The overflow check runs every 100 ms: wait for a few.
    for (int i = 0; i < 100 && checks.value_or(0) < 3; ++i) {
        QThread::msleep(50);
        answer = Get(service->BaseURL(), "/metrics", User);
        checks = SampleValue(answer.Body, "vigilon_overflow_checks_total");
    }
    const std::string& body = answer.Body;
    EXPECT_GE(checks.value_or(0), 3) << body;
    // 1024000 bytes can always be allocated, so no overflow is counted; the reserve gauge reports
    // InitialReserveBytes as set.
    EXPECT_EQ(SampleValue(body, "vigilon_overflows_total"), 0.0) << body;
    EXPECT_EQ(SampleValue(body, "vigilon_reboot_requests_total"), 1.0) << body;
    EXPECT_EQ(SampleValue(body, "vigilon_memory_reserve_bytes"), 2048000.0) << body;
    const double physical = SampleValue(body, "vigilon_memory_physical_free_bytes").value_or(-1);
    EXPECT_GT(physical, 0) << body;
    // MemTotalMB truncates, so one extra MB covers the remainder: 16384500 kB is about 16000.49 MB
    // but reads as 16000.
    EXPECT_LE(physical, double(MemTotalMB() + 1) * 1024 * 1024) << body;
    EXPECT_GE(SampleValue(body, "vigilon_memory_total_free_bytes").value_or(-1), physical);
    // Start time is taken just before Start, and the service's own start time must lie within 60 s
    // of it.
    EXPECT_NEAR(SampleValue(body, "process_start_time_seconds").value_or(0), double(startedBy), 60)
        << body;

    // promtool must accept the exposition with exit code 0 and print no warning at all.
    const TPromtoolResult lint = PromtoolCheckMetrics(body);
    EXPECT_EQ(lint.ExitCode, 0) << lint.Output.toStdString() << body;
    EXPECT_TRUE(lint.Output.isEmpty()) << lint.Output.toStdString();
}

TEST_F(VigilonServiceTest, StartUpFailuresEndWithAMessage) {
    QFile notACertificate(FFolder.filePath("bad.cer"));
    ASSERT_TRUE(notACertificate.open(QIODevice::WriteOnly));
    notACertificate.write("not a certificate\n");
    notACertificate.close();
    // A folder named folder.ini gives a settings path that exists but cannot be opened as a file.
    ASSERT_TRUE(QDir(FFolder.path()).mkdir("folder.ini"));
    const QByteArray remote = "[Remote]\nEnabled=True\nLogin=a\nPassword=b\n";
    // Exit code 1 marks failures in settings or start-up and 2 marks bad command-line options; the
    // "port out of range" case leaves out --port so that the file's 70000 is what gets checked.
    const QStringList withConfig{"--config", SettingsPath(), "--port", "0"};
    const struct {
        const char* Name;
        QStringList Arguments;
        QByteArray Settings;
        int ExitCode;
        QByteArray Message;
    } cases[] = {
        {"missing certificate", withConfig, remote + "CertFile=missing.cer\n", 1,
         "Cannot read \"" + FFolder.filePath("missing.cer").toUtf8() + "\""},
        {"bad certificate", withConfig, remote + "CertFile=bad.cer\nKeyFile=bad.cer\n", 1,
         "(\"Remote\"/\"CertFile\") is not a PEM certificate"},
        {"no user", withConfig, "[Remote]\nEnabled=True\nUseSSL=False\n", 1,
         "Remote control needs a user"},
        {"port out of range",
         {"--config", SettingsPath()},
         remote + "UseSSL=False\nPort=70000\n",
         1,
         "\"Remote\"/\"Port\" is 70000"},
        {"missing settings file",
         {"--config", FFolder.filePath("none.ini")},
         {},
         1,
         "does not exist"},
        {"settings file not readable",
         {"--config", FFolder.filePath("folder.ini")},
         {},
         1,
         "Cannot open file"},
        {"bad port option", {"--port", "http"}, {}, 2, "--port"},
        {"unknown option", {"--verbose"}, {}, 2, "verbose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto service = Run(c.Arguments, c.Settings);
        EXPECT_EQ(service->WaitForExit(), c.ExitCode);
        EXPECT_TRUE(service->Log().contains(QString::fromUtf8(c.Message)))
            << service->Log().toStdString();
    }
}

TEST_F(VigilonServiceTest, PortInUseEndsWithAMessage) {
    const auto first = Start();
    // A second service on the first one's port must end with 1 and the system's message, while the
    // first keeps answering.
    TestVigilonService second(VigilonServiceProgram(), TestServiceSettings(),
                              {"--port", QString::number(first->Port())});
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_TRUE(second.Log().contains(
        QStringLiteral("Cannot listen on port %1: Address already in use").arg(first->Port())))
        << second.Log().toStdString();
    EXPECT_EQ(Get(first->BaseURL(), "/Report", User).Status, 200);
}

TEST_F(VigilonServiceTest, StopSignalsEndItCleanly) {
    // Both signals must end the service with exit code 0 and a "Stopping on SIG" line.
    for (const int signal : {SIGTERM, SIGINT}) {
        const auto service = Start();
        EXPECT_EQ(Get(service->BaseURL(), "/Report", User).Status, 200);
        EXPECT_EQ(service->Stop(signal), 0) << service->Log().toStdString();
        EXPECT_TRUE(service->Log().contains("Stopping on SIG"));
    }
}

TEST_F(VigilonServiceTest, SigtermEndsItAtOnceWithAnIdleKeptAliveConnectionOpen) {
    for (const bool useSSL : {false, true}) {
        SCOPED_TRACE(useSSL ? "HTTPS" : "HTTP");
        TestServiceSettings settings;
        settings.UseSSL = useSSL;
        const auto service = Start(settings);
        httplib::Client client(service->BaseURL().toStdString());
        client.enable_server_certificate_verification(false);
        // Keep-alive holds the connection open after the answer, which is_socket_open confirms
        // before the stop.
        client.set_keep_alive(true);
        client.set_basic_auth(User.User, User.Password);
        const httplib::Result answer = client.Get("/Report");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        ASSERT_TRUE(client.is_socket_open()) << "the connection was not kept alive";

        // The server keeps an idle connection for 5 seconds; a stop must not wait for it.
        QElapsedTimer stopping;
        stopping.start();
        EXPECT_EQ(service->Stop(SIGTERM), 0) << service->Log().toStdString();
        // The stop must finish within 1 s although the server would keep the idle connection for 5
        // s.
        EXPECT_LT(stopping.elapsed(), 1000);
    }
}

TEST_F(VigilonServiceTest, WithRemoteControlDisabledItServesNothingUntilStopped) {
    // UnusedLocalPort gives a port that should be free, so a request fails at the transport level
    // (Status -1) while nothing listens on it.
    const int port = UnusedLocalPort();
    const auto service = Run({"--config", SettingsPath(), "--port", QString::number(port)},
                             "[Remote]\nEnabled=False\nLogin=a\nPassword=b\n");
    ASSERT_TRUE(service->WaitForLog(QStringLiteral("Remote control is disabled")))
        << service->Log().toStdString();
    EXPECT_EQ(Get(QStringLiteral("http://127.0.0.1:%1").arg(port), "/Report", User).Status, -1);
    EXPECT_EQ(service->Stop(), 0);
}

TEST_F(VigilonServiceTest, ReadsTheSettingsFileBesideItsExecutable) {
    // A copy of the program in a folder of its own, with its settings file and certificate
    // named relative to that folder; started from another working folder.
    const QString program = FFolder.filePath("VigilonService");
    ASSERT_TRUE(QFile::copy(VigilonServiceProgram(), program));
    const TestCertificate& certificate = TestCertificate::Shared();
    ASSERT_TRUE(QDir(FFolder.path()).mkdir("tls"));
    ASSERT_TRUE(QFile::copy(certificate.CertificateFile(), FFolder.filePath("tls/server.cer")));
    ASSERT_TRUE(QFile::copy(certificate.KeyFile(), FFolder.filePath("tls/server.key")));
    QFile settings(SettingsPath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Remote]\nEnabled=True\nLogin=a\nPassword=b\nUseSSL=True\n"
                   "CertFile=tls/server.cer\nKeyFile=tls/server.key\n");
    settings.close();

    // The root as working folder means the relative paths resolve only beside the executable, and
    // the log must name the settings file found there.
    TestVigilonService service(program, {"--port", "0"}, QDir::rootPath());
    ASSERT_TRUE(service.WaitUntilListening()) << service.Log().toStdString();
    EXPECT_TRUE(service.Log().contains(SettingsPath()));
    EXPECT_EQ(Get(QStringLiteral("https://127.0.0.1:%1").arg(service.Port()), "/Report",
                  TCredentials{"a", "b"})
                  .Status,
              200);
}

TEST_F(VigilonServiceTest, HelpExplainsTheOptions) {
    const auto service = Run({"--help"});
    EXPECT_EQ(service->WaitForExit(), 0);
    const QString help = service->Log();
    // --help must exit with 0 and name every option and both request paths.
    for (const char* option : {"--config", "--port", "--reboot-command", "/Report", "/Reboot"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(option))) << option;
}

} // namespace

// Server and site checks against peers that misbehave on purpose, over real sockets on
// 127.0.0.1: a server that accepts and never answers, one that answers a byte per second, one
// with an endless body, one that speaks garbage instead of TLS, one that redirects to another
// host, and one whose report nests deeper than any stack; and crowds of them: hundreds of peers
// that never answer in front of healthy servers, and endless bodies all at once. Every check must
// end within its time-outs with a failure status, keep its memory within the body caps and the
// shared budget, leave no thread behind, never hold up a healthy check and never hand the item's
// credentials to another host.

#include "common/XMLTools.h"
#include "remote_core/MonitorTestSupport.h"
#include "remoteclient/core/CheckServerStatus.h"
#include "remoteclient/core/CheckSiteStatus.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/core/TransferEngine.h"
#include "support/TestHttpServer.h"
#include "support/TestRawPeers.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A TCP server on 127.0.0.1 that treats every connection with one behaviour, each on its own
// thread. Stop() (or the destructor) ends the behaviours, closes every socket and joins the
// threads.
class THostileServer {
public:
    // Gets the connected socket and the flag that tells it to give up.
    using TBehaviour = std::function<void(int AConnection, const std::atomic<bool>& AStopping)>;

    explicit THostileServer(TBehaviour ABehaviour) : FBehaviour(std::move(ABehaviour)) {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 16) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        FPort = ntohs(address.sin_port);
        FAcceptor = std::thread([this] { AcceptLoop(); });
    }
    ~THostileServer() { Stop(); }

    void Stop() {
        if (FStopping.exchange(true))
            return;
        FAcceptor.join();
        for (std::thread& connection : FConnections)
            connection.join();
        ::close(FListener);
    }

    QString URL(const char* AScheme, const char* APath) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(QLatin1String(AScheme))
            .arg(FPort)
            .arg(QLatin1String(APath));
    }

private:
    void AcceptLoop() {
        while (!FStopping) {
            pollfd waiting{FListener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(FListener, nullptr, nullptr);
            if (connection < 0)
                continue;
            FConnections.emplace_back([this, connection] {
                FBehaviour(connection, FStopping);
                ::close(connection);
            });
        }
    }

    TBehaviour FBehaviour;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::thread FAcceptor;
    std::vector<std::thread> FConnections; // touched by the acceptor thread only until Stop
};

// Reads whatever the client sends for up to ATime, so that it does not see a reset.
void Drain(int AConnection, std::chrono::milliseconds ATime) {
    pollfd waiting{AConnection, POLLIN, 0};
    char buffer[4096];
    if (::poll(&waiting, 1, int(ATime.count())) > 0)
        (void)::recv(AConnection, buffer, sizeof buffer, MSG_DONTWAIT);
}

bool SendAll(int AConnection, const char* AData, size_t ASize) {
    while (ASize > 0) {
        const ssize_t sent = ::send(AConnection, AData, ASize, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        AData += sent;
        ASize -= size_t(sent);
    }
    return true;
}

void NeverAnswers(int AConnection, const std::atomic<bool>& AStopping) {
    while (!AStopping)
        Drain(AConnection, 50ms);
}

void OneBytePerSecond(int AConnection, const std::atomic<bool>& AStopping) {
    Drain(AConnection, 1000ms);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x');
    for (size_t sent = 0; sent < answer.size() && !AStopping; ++sent) {
        if (!SendAll(AConnection, &answer[sent], 1))
            return;
        for (int i = 0; i < 20 && !AStopping; ++i)
            std::this_thread::sleep_for(50ms);
    }
}

void EndlessBody(int AConnection, const std::atomic<bool>& AStopping) {
    Drain(AConnection, 1000ms);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<Report>";
    if (!SendAll(AConnection, head.data(), head.size()))
        return;
    const std::string block(64 * 1024, 'x');
    while (!AStopping && SendAll(AConnection, block.data(), block.size())) {
    }
}

// Answers the TLS client hello with random bytes, then a plain HTTP answer, then silence.
void GarbageInsteadOfTls(int AConnection, const std::atomic<bool>& AStopping) {
    Drain(AConnection, 1000ms);
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage)
        c = char(random());
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (SendAll(AConnection, garbage.data(), garbage.size()))
        SendAll(AConnection, plain.data(), plain.size());
    NeverAnswers(AConnection, AStopping);
}

int ThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A field of /proc/self/status in KiB.
qint64 StatusKiB(const char* AField) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(AField))
            return line.mid(qsizetype(strlen(AField))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak resident size over from the current one.
void ResetPeakResidentSize() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// The two checks of one item each, on a store that is never saved.
class HostileServerTest : public ::testing::Test {
protected:
    HostileServerTest()
        : FStore(std::make_shared<TXMLOptions>(
              QDir(FFolder.path()).filePath(QStringLiteral("Settings.xml")))),
          FServer(FStore, "ItemX"), FSite(FStore, "ItemY") {
        FServer.SetActive(true);
        FServer.SetUsername(QStringLiteral("ann"));
        FServer.SetPassword(QStringLiteral("s3cret"));
        FServer.SetTimeIntervalMinutes(1);
        FSite.SetActive(true);
        FSite.SetUserName(QStringLiteral("ann"));
        FSite.SetPassword(QStringLiteral("s3cret"));
        FSite.SetCheckCode(QStringLiteral("Welcome"));
        FSite.SetTimeIntervalMinutes(1);
        FOptions.ConnectTimeout = 1s;
        FOptions.TotalTimeout = 3s;
        // The engine's own threads are there before any thread count is taken.
        TTransferEngine::Shared();
    }

    // Runs both checks against AServer's address, which must end with a failure well within
    // the time-outs; returns the two status texts.
    std::pair<QString, QString> CheckBoth(const QString& AServerURL, const QString& ASiteURL) {
        FServer.SetURL(AServerURL);
        FSite.SetURL(ASiteURL);
        TCheckServerStatus server(FServer, FOptions);
        TCheckSiteStatus site(FSite, FOptions);
        const auto limit = FOptions.ConnectTimeout + FOptions.TotalTimeout + 20s;
        for (ICheckStatus* status :
             {static_cast<ICheckStatus*>(&server), static_cast<ICheckStatus*>(&site)}) {
            const auto start = std::chrono::steady_clock::now();
            status->CheckStatus();
            EXPECT_LT(std::chrono::steady_clock::now() - start, limit)
                << "a check outlived its time-outs";
        }
        EXPECT_FALSE(server.CurrentStatusSuccess()) << server.CurrentStatusText().toStdString();
        EXPECT_FALSE(site.CurrentStatusSuccess()) << site.CurrentStatusText().toStdString();
        std::printf("server check: \"%s\"; site check: \"%s\"\n",
                    server.CurrentStatusText().toUtf8().constData(),
                    site.CurrentStatusText().toUtf8().constData());
        return {server.CurrentStatusText(), site.CurrentStatusText()};
    }

    // Every thread that a check started has ended (it may take a moment to be reaped).
    void ExpectNoThreadLeftBehind(int ABaseline) {
        for (int i = 0; i < 100 && ThreadCount() > ABaseline; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ThreadCount(), ABaseline);
    }

    QTemporaryDir FFolder;
    IXMLOptionsPtr FStore;
    TCheckServerSettings FServer;
    TCheckSiteSettings FSite;
    TRequestOptions FOptions;
};

} // namespace

TEST_F(HostileServerTest, ServersThatStallOrTrickleFailAtTheTimeOut) {
    const struct {
        const char* Name;
        THostileServer::TBehaviour Behaviour;
    } cases[] = {{"never answers", NeverAnswers}, {"one byte per second", OneBytePerSecond}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int baseline = ThreadCount();
        {
            THostileServer peer(c.Behaviour);
            const auto [serverText, siteText] =
                CheckBoth(peer.URL("http", "/"), peer.URL("http", "/page"));
            EXPECT_TRUE(serverText.contains(QStringLiteral("timed out")))
                << serverText.toStdString();
            EXPECT_TRUE(siteText.contains(QStringLiteral("timed out")) ||
                        siteText == QStringLiteral("Failed to connect"))
                << siteText.toStdString();
        }
        ExpectNoThreadLeftBehind(baseline);
    }
}

TEST_F(HostileServerTest, EndlessBodyStopsAtTheSizeCap) {
    // Long enough that only the size cap can end the transfer.
    FOptions.TotalTimeout = 120s;
    const int baseline = ThreadCount();
    {
        THostileServer peer(EndlessBody);
        ResetPeakResidentSize();
        const qint64 residentBefore = StatusKiB("VmRSS:");
        const auto [serverText, siteText] =
            CheckBoth(peer.URL("http", "/"), peer.URL("http", "/page"));
        EXPECT_EQ(serverText, QStringLiteral("The answer is larger than %1 bytes and was not read "
                                             "further")
                                  .arg(FOptions.MaxReportBytes));
        EXPECT_EQ(siteText, OversizeMessage(FOptions.MaxPageBytes));
        // The page is cut at 32 MiB; without the cap the loopback would fill gigabytes.
        const qint64 peakGrowthMiB = (StatusKiB("VmHWM:") - residentBefore) / 1024;
#if !defined(__SANITIZE_THREAD__) // its shadow memory grows with every byte the body touches
        EXPECT_LT(peakGrowthMiB, 256) << "peak resident size grew by " << peakGrowthMiB << " MiB";
#endif
        std::printf("endless body: peak resident size grew by %lld MiB for a %lld MiB cap\n",
                    static_cast<long long>(peakGrowthMiB),
                    static_cast<long long>(FOptions.MaxPageBytes >> 20));
    }
    ExpectNoThreadLeftBehind(baseline);
}

TEST_F(HostileServerTest, GarbageInsteadOfTlsFails) {
    const int baseline = ThreadCount();
    {
        THostileServer peer(GarbageInsteadOfTls);
        const auto [serverText, siteText] =
            CheckBoth(peer.URL("https", "/"), peer.URL("HTTPS", "/page"));
        EXPECT_FALSE(serverText.isEmpty());
        EXPECT_FALSE(siteText.isEmpty());
    }
    ExpectNoThreadLeftBehind(baseline);
}

TEST_F(HostileServerTest, RedirectToAnotherHostGetsNoCredentials) {
    // The other host asks for credentials too: it must not get them all the same.
    TestHttpServer other;
    other.Routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"elsewhere\"");
        response.set_content("Welcome", "text/plain");
    });
    other.Start();
    const std::string target = "http://localhost:" + std::to_string(other.Port()) + "/landing";
    TestHttpServer redirecting;
    redirecting.Routes().Get(
        ".*", [target](const httplib::Request& request, httplib::Response& response) {
            if (!HasBasicCredentials(request, "ann", "s3cret")) {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic realm=\"here\"");
                return;
            }
            response.set_redirect(target);
        });
    redirecting.Start();

    const auto [serverText, siteText] =
        CheckBoth(redirecting.BaseURL() + "/", redirecting.BaseURL() + "/page");
    EXPECT_EQ(serverText, QStringLiteral("Failed to connect")); // reports follow no redirect
    EXPECT_EQ(siteText, QStringLiteral("Failed to connect"));   // the other host refused it
    ASSERT_FALSE(other.Requests().empty()) << "the site check did not follow the redirect";
    for (const TestRecordedRequest& request : other.Requests())
        EXPECT_FALSE(request.HasHeader("Authorization")) << request.Path;
    for (const TestRecordedRequest& request : redirecting.Requests())
        EXPECT_NE(request.Path, "/landing");
}

// A report or a page nested a million elements deep is read without exhausting the stack.
TEST_F(HostileServerTest, DeeplyNestedAnswersAreReadWithoutRecursion) {
    const int depth = 1000000;
    std::string nested;
    nested.reserve(size_t(depth) * 7 + 16);
    for (int i = 0; i < depth; ++i)
        nested += "<a>";
    nested += "12:00";
    for (int i = 0; i < depth; ++i)
        nested += "</a>";
    const std::string report = "<Report><CurrentTime>" + nested + "</CurrentTime></Report>";
    TestHttpServer peer;
    peer.Routes().Get("/Report", [&report](const httplib::Request&, httplib::Response& response) {
        response.set_content(report, "text/xml");
    });
    peer.Routes().Get("/page", [&nested](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!-- Welcome -->" + nested, "text/xml");
    });
    peer.Start();

    FServer.SetURL(peer.BaseURL());
    TRequestOptions largeReports = FOptions; // the depth is the point here, not the report cap
    largeReports.MaxReportBytes = qint64(8) * 1024 * 1024;
    TCheckServerStatus server(FServer, largeReports);
    server.CheckStatus();
    EXPECT_EQ(server.CurrentStatusText(),
              QStringLiteral("12:00: Physical free: Unknown MB, Total free: Unknown MB."));

    FSite.SetURL(peer.BaseURL() + "/page");
    FSite.SetXPathToCheck(QStringLiteral("count(//a)"));
    TCheckSiteStatus site(FSite, FOptions);
    site.CheckStatus();
    EXPECT_EQ(site.CurrentStatusText(), QStringLiteral("XML parsing error")); // not a node set
    FSite.SetXPathToCheck(QStringLiteral("/a/a/a/text()"));
    FSite.SetAwaitingXMLResponse(QString());
    site.CheckStatus();
    EXPECT_EQ(site.CurrentStatusText(), QStringLiteral("Validated"));
}

// Peers that accept and never answer, sorted before healthy servers, hold up none of them: every
// healthy row is done before the first silent peer's check reaches its time-out.
TEST(HostileCrowdTest, SilentPeersHoldUpNoHealthyCheck) {
    TTransferEngine::RaiseOpenFileLimit();
    const int count = ScaledCount(200, 40);
    TestRawPeers silent(TestRawPeers::TBehaviour::Silent, count);
    TLocalServers healthy;
    std::vector<TServerSpec> servers;
    for (int i = 0; i < count; ++i)
        servers.push_back({silent.URL(i), true, 10, "admin", "secret"});
    for (int i = 0; i < count; ++i)
        servers.push_back(
            {healthy.Base() + "/ok/" + QString::number(i), true, 10, "admin", "secret"});
    QTemporaryDir folder;
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = folder.filePath(QStringLiteral("Settings.xml"));
    options.RequestOptions.ConnectTimeout = 2s;
    options.RequestOptions.TotalTimeout = 5s;
    WriteSettingsFile(options.SettingsPath, servers, {});
    TTransferEngine engine;
    options.Engine = &engine;
    TRecordingTray tray;
    THeadlessWindow window;
    TRemoteClientMonitor monitor(tray, window, options);
    monitor.bbDisconnectClick();
    monitor.LoadSettings();

    const auto rowsWithText = [&](const QString& APrefix, const QString& AText) {
        int rows = 0;
        for (int i = 0; i < monitor.StatusTable().Count(); ++i) {
            const TStatusRow* row = monitor.StatusTable().At(i);
            if (row->Cell(0).startsWith(APrefix) && row->Cell(1).contains(AText))
                ++rows;
        }
        return rows;
    };
    const QString report = ReportStatusText(QStringLiteral("12:00:00"));
    const auto unfinishedHealthyRows = [&] {
        QStringList texts;
        for (int i = 0; i < monitor.StatusTable().Count(); ++i) {
            const TStatusRow* row = monitor.StatusTable().At(i);
            if (row->Cell(0).startsWith(healthy.Base()) && !row->Cell(1).contains(report))
                texts << row->Cell(0) + QStringLiteral(": ") + row->Cell(1);
        }
        return texts.join(QStringLiteral("; ")).toStdString();
    };
    ASSERT_TRUE(WaitUntil([&] { return rowsWithText(healthy.Base(), report) == count; }))
        << rowsWithText(healthy.Base(), report)
        << " healthy rows done; engine: " << engine.Statistics().Running << " running, "
        << engine.Statistics().Waiting << " waiting; the others: " << unfinishedHealthyRows();
    EXPECT_EQ(rowsWithText(QStringLiteral("http://127.0.0.1"), QStringLiteral("Initial state")),
              count)
        << "a silent peer's check ended before the healthy ones were done";

    ASSERT_TRUE(WaitUntil([&] { return monitor.ChecksInFlight() == 0; }));
    EXPECT_EQ(rowsWithText(QStringLiteral("http://127.0.0.1"), QStringLiteral("timed out")), count);
    EXPECT_EQ(monitor.OverallState(), osFailure);
}

// Endless report bodies and endless pages all at once: reports end at their 1 MiB cap, pages at
// 32 MiB, and what their bodies hold together beyond the first 1 MiB each stays within the
// shared budget, pausing pages until room frees.
TEST(HostileCrowdTest, EndlessBodiesAllAtOnceStayWithinTheBudget) {
    const int reports = ScaledCount(8, 2);
    const int pages = ScaledCount(16, 4);
    TestRawPeers peers(TestRawPeers::TBehaviour::EndlessBody, reports + pages);
    TRequestOptions options;
    options.TotalTimeout = 120s; // only the caps may end these transfers
    std::vector<std::unique_ptr<TCheckServerSettings>> serverSettings;
    std::vector<std::unique_ptr<TCheckSiteSettings>> siteSettings;
    std::vector<std::unique_ptr<TCheckStatusRecord>> records;
    std::vector<ICheckStatusPtr> statuses; // released before the records
    for (int i = 0; i < reports + pages; ++i) {
        if (i < reports) {
            serverSettings.push_back(std::make_unique<TCheckServerSettings>(nullptr, "Item"));
            serverSettings.back()->SetActive(true);
            serverSettings.back()->SetURL(peers.URL(i));
            auto status = std::make_unique<TCheckServerStatus>(*serverSettings.back(), options);
            statuses.push_back(status->AsInterface<ICheckStatus>());
            records.push_back(std::move(status));
        } else {
            siteSettings.push_back(std::make_unique<TCheckSiteSettings>(nullptr, "Item"));
            siteSettings.back()->SetActive(true);
            siteSettings.back()->SetCheckCode(QStringLiteral("Welcome"));
            siteSettings.back()->SetURL(peers.URL(i, "http", "/page"));
            auto status = std::make_unique<TCheckSiteStatus>(*siteSettings.back(), options);
            statuses.push_back(status->AsInterface<ICheckStatus>());
            records.push_back(std::move(status));
        }
    }
    TTransferEngine engine;
    ResetPeakResidentSize();
    const qint64 residentBefore = StatusKiB("VmRSS:");
    QObject receiver;
    int completions = 0;
    for (const auto& status : statuses)
        TCheckStatusAsync::CheckStatusAsync(
            engine, nullptr, status,
            TCheckNotifyEvent(&receiver, [&](void*, const ICheckStatusPtr&) { ++completions; }));
    ASSERT_TRUE(WaitUntil([&] { return completions == reports + pages; }, 120000));

    for (int i = 0; i < reports + pages; ++i) {
        EXPECT_EQ(records[size_t(i)]->CurrentStatusText(),
                  OversizeMessage(i < reports ? options.MaxReportBytes : options.MaxPageBytes))
            << i;
    }
    const TTransferEngine::TStatistics statistics = engine.Statistics();
    EXPECT_LE(statistics.PeakBudgetUsed, engine.Settings().SharedBodyBudget);
    EXPECT_EQ(engine.BudgetInUse(), 0);
    std::printf("%d endless reports and %d endless pages: %lld MiB of the budget at most, %d "
                "transfers paused at once, peak resident size grew by %lld MiB\n",
                reports, pages, static_cast<long long>(statistics.PeakBudgetUsed >> 20),
                statistics.PeakPaused,
                static_cast<long long>((StatusKiB("VmHWM:") - residentBefore) / 1024));
}

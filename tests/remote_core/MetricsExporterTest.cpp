// The monitor's Prometheus metrics: the listen address, one set of samples per status row with
// escaped labels, promtool's lint, and the server that follows the status table.
#include "remoteclient/core/MetricsExporter.h"

#include "common/Errors.h"
#include "common/MetricsText.h"
#include "common/XMLTools.h"
#include "remote_core/MonitorTestSupport.h"
#include "support/PrometheusTools.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// Holds the result of one GET. Status stays -1 when no response arrives at all (no connection, or
// a time-out), which sets it apart from any HTTP code.
struct TScrape {
    int Status = -1;
    std::string ContentType;
    std::string Body;
};

// The client allows 5 s to connect and 10 s to read. Only a received response fills the fields;
// otherwise the defaults come back.
TScrape Scrape(int APort, const std::string& APath = "/metrics") {
    httplib::Client client("127.0.0.1", APort);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    TScrape scrape;
    if (const httplib::Result result = client.Get(APath)) {
        scrape.Status = result->status;
        scrape.ContentType = result->get_header_value("Content-Type");
        scrape.Body = result->body;
    }
    return scrape;
}

// Builds the expected label text through the same AppendLabel, type first and then link. Value
// matches series by exact text, so this order and this escaping must be what the exporter writes.
std::string Labels(const char* AType, const QString& ALink) {
    std::string labels;
    AppendLabel(labels, "type", AType);
    AppendLabel(labels, "link", ALink.toStdString());
    return labels;
}

// Joins the name and the labels in braces, e.g. a family name followed by
// {type="server",link="..."}, so only a series with exactly that label text is found.
std::optional<double> Value(const std::string& ABody, const char* AName,
                            const std::string& ALabels) {
    return SampleValue(ABody, std::string(AName) + '{' + ALabels + '}');
}

// SettingsPath is initialised from Folder, so Folder must be declared first. Monitor is declared
// last, so it is destroyed before the tray and window it was built with.
class MetricsExporterTest : public ::testing::Test {
protected:
    // Writes the settings, builds a fresh monitor, calls bbDisconnectClick and then LoadSettings.
    // It then waits until no check is in flight, so every row holds a result before a test
    // scrapes.
    TRemoteClientMonitor& Load(const std::vector<TServerSpec>& AServers,
                               const std::vector<TSiteSpec>& ASites) {
        WriteSettingsFile(SettingsPath, AServers, ASites);
        TRemoteClientMonitor::TOptions options;
        options.SettingsPath = SettingsPath;
        Monitor = std::make_unique<TRemoteClientMonitor>(Tray, Window, options);
        Monitor->bbDisconnectClick();
        Monitor->LoadSettings();
        // This is an EXPECT, so a time-out records a failure but still returns the monitor.
        EXPECT_TRUE(WaitUntil([this] { return Monitor->ChecksInFlight() == 0; }));
        return *Monitor;
    }

    QTemporaryDir Folder;
    QString SettingsPath = Folder.filePath(QStringLiteral("Settings.xml"));
    TLocalServers Servers;
    TMemoryTray Tray;
    TScriptedWindow Window;
    std::unique_ptr<TRemoteClientMonitor> Monitor;
};

} // namespace

TEST(MetricsListenAddressTest, WithoutAnAddressItIsLoopback) {
    struct TCase {
        const char* Text;
        const char* Host;
        int Port;
    };
    // A bare port, or a port after a colon, gets the loopback host. Surrounding spaces are
    // trimmed. IPv6 hosts lose their brackets. Ports 0 and 65535 are both accepted.
    for (const TCase& c : {TCase{"9470", "127.0.0.1", 9470}, TCase{":9470", "127.0.0.1", 9470},
                           TCase{" 0.0.0.0:80 ", "0.0.0.0", 80}, TCase{"[::1]:0", "::1", 0},
                           TCase{"[::]:65535", "::", 65535},
                           TCase{"desk1.example.net:9470", "desk1.example.net", 9470}}) {
        const TListenAddress address = ParseListenAddress(QString::fromUtf8(c.Text));
        EXPECT_EQ(address.Host, QString::fromUtf8(c.Host)) << c.Text;
        EXPECT_EQ(address.Port, c.Port) << c.Text;
    }
    // These are rejected: empty text, a missing or empty port, a non-numeric port, 65536, a
    // negative port, IPv6 without brackets, a bracket not followed by a colon, and an unclosed
    // bracket.
    for (const char* wrong :
         {"", "host", "host:", "1.2.3.4:x", ":65536", ":-1", "::1:9470", "[::1]9470", "[::1:9470"})
        EXPECT_THROW(ParseListenAddress(QString::fromUtf8(wrong)), Exception) << wrong;
}

TEST_F(MetricsExporterTest, EveryStatusRowIsServedWithEscapedLabelsThatPromtoolAccepts) {
    const QString healthy = Servers.Base() + QStringLiteral("/ok");
    // A link with a quote, a backslash and a line break (the check fails on it).
    const QString odd = Servers.Refused() + QStringLiteral("/a\"b\\c\nd");
    const QString page = Servers.Base() + QStringLiteral("/page");
    // The same link twice: one series (a series is its label set).
    TRemoteClientMonitor& monitor =
        Load({{healthy, true, 10, QStringLiteral("admin"), QStringLiteral("secret")},
              {odd},
              {healthy, true, 10, QStringLiteral("admin"), QStringLiteral("secret")}},
             {{page, true, 10, QStringLiteral("Alpha")}});
    // This is taken after Load's checks have finished, so the reported last-check time should be
    // shortly before it.
    const qint64 checkedBy = QDateTime::currentSecsSinceEpoch();
    // Port 0 lets the exporter take a free port, which Port() reports.
    TMetricsExporter exporter(monitor.StatusTable(), {QStringLiteral("127.0.0.1"), 0});

    const TScrape scrape = Scrape(exporter.Port());
    ASSERT_EQ(scrape.Status, 200);
    EXPECT_EQ(scrape.ContentType, MetricsContentType);
    const std::string& body = scrape.Body;
    // The expected escaping turns a quote into backslash-quote, a backslash into two backslashes,
    // and a newline into backslash-n. The raw string keeps these backslashes literal.
    const std::string escapedOdd = Servers.Refused().toStdString() + R"(/a\"b\\c\nd)";
    EXPECT_NE(body.find("link=\"" + escapedOdd + "\""), std::string::npos) << body;

    const std::string healthyLabels = Labels("server", healthy);
    const std::string oddLabels = Labels("server", odd);
    const std::string pageLabels = Labels("site", page);
    EXPECT_EQ(Value(body, "vigilon_item_up", healthyLabels), 1.0) << body;
    size_t series = 0;
    // The search looks for a newline directly before the family name, so HELP and TYPE comment
    // lines never match. Four rows (two identical healthy servers, the odd one, the page) must
    // give three series.
    for (size_t at = 0; (at = body.find("\nvigilon_item_up{", at)) != std::string::npos; ++at)
        ++series;
    EXPECT_EQ(series, 3u) << body;
    EXPECT_EQ(Value(body, "vigilon_item_up", oddLabels), 0.0) << body;
    EXPECT_EQ(Value(body, "vigilon_item_up", pageLabels), 1.0) << body;
    const std::optional<double> lastCheck =
        Value(body, "vigilon_item_last_check_timestamp_seconds", healthyLabels);
    ASSERT_TRUE(lastCheck) << body;
    EXPECT_NEAR(*lastCheck, double(checkedBy), 60);
    EXPECT_EQ(Value(body, "vigilon_item_last_success_timestamp_seconds", healthyLabels), lastCheck);
    // The odd item has never succeeded, so its last-success time is 0.
    EXPECT_EQ(Value(body, "vigilon_item_last_success_timestamp_seconds", oddLabels), 0.0);
    EXPECT_EQ(Value(body, "vigilon_item_downtime_seconds", oddLabels), 0.0);
    // Each row has been checked once, so the histogram's count and its +Inf bucket are both 1.
    EXPECT_EQ(Value(body, "vigilon_item_check_duration_seconds_count", pageLabels), 1.0);
    EXPECT_EQ(
        Value(body, "vigilon_item_check_duration_seconds_bucket", healthyLabels + R"(,le="+Inf")"),
        1.0);

    const TPromtoolResult lint = PromtoolCheckMetrics(body);
    EXPECT_EQ(lint.ExitCode, 0) << lint.Output.toStdString();
    // The lint must also print nothing, so even a warning fails the test.
    EXPECT_TRUE(lint.Output.isEmpty()) << lint.Output.toStdString();

    // Only the exact /metrics path is served; the root and a longer path get 404.
    EXPECT_EQ(Scrape(exporter.Port(), "/").Status, 404);
    EXPECT_EQ(Scrape(exporter.Port(), "/x/metrics").Status, 404);
}

TEST_F(MetricsExporterTest, ScrapesFollowTheStatusTable) {
    const QString first = Servers.Base() + QStringLiteral("/ok/1");
    const QString second = Servers.Base() + QStringLiteral("/ok/2");
    TRemoteClientMonitor& monitor = Load({{first}, {second}}, {});
    TMetricsExporter exporter(monitor.StatusTable(), {QStringLiteral("127.0.0.1"), 0});
    // The row of the second item is present before the settings change.
    EXPECT_NE(Scrape(exporter.Port()).Body.find("/ok/2"), std::string::npos);

    QFile::remove(SettingsPath);
    WriteSettingsFile(SettingsPath, {{first}}, {});
    monitor.LoadSettings();
    // WaitUntil runs the event loop between scrapes, so the body is polled until the removed row
    // is gone, instead of being scraped once straight after LoadSettings.
    EXPECT_TRUE(
        WaitUntil([&] { return Scrape(exporter.Port()).Body.find("/ok/2") == std::string::npos; }));
    EXPECT_NE(Scrape(exporter.Port()).Body.find("/ok/1"), std::string::npos);

    // An empty table still answers, with the families and no samples.
    QFile::remove(SettingsPath);
    WriteSettingsFile(SettingsPath, {}, {});
    monitor.LoadSettings();
    EXPECT_TRUE(
        WaitUntil([&] { return Scrape(exporter.Port()).Body.find("/ok/1") == std::string::npos; }));
    // The body of an empty table must still pass the lint.
    const TPromtoolResult lint = PromtoolCheckMetrics(Scrape(exporter.Port()).Body);
    EXPECT_EQ(lint.ExitCode, 0) << lint.Output.toStdString();
}

TEST_F(MetricsExporterTest, TheCommandLineOverridesTheSettingsFileAndNeitherMeansOff) {
    TRemoteClientMonitor& monitor = Load({}, {});
    // With no command-line address and no MetricsListen setting, no exporter is created.
    EXPECT_EQ(StartMetricsExporter(monitor, QString()), nullptr);

    // The settings-file address uses port 0, so the exporter from the file takes any free port.
    monitor.Settings()->SetValue(QStringLiteral("MetricsListen"), QStringLiteral("127.0.0.1:0"));
    const std::unique_ptr<TMetricsExporter> fromFile = StartMetricsExporter(monitor, QString());
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(Scrape(fromFile->Port()).Status, 200);

    // The command line wins: its port is taken, so starting fails.
    EXPECT_THROW(StartMetricsExporter(monitor, QStringLiteral(":%1").arg(fromFile->Port())),
                 Exception);
}

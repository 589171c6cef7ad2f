// A real Prometheus on loopback, configured with examples/prometheus.yml pointed at a running
// VigilonService and a monitor serving its metrics: both targets are up, the monitor's item
// samples and the service's counters arrive, and the example's alerting rule loads.
#include "remoteclient/core/MetricsExporter.h"

#include "remote_core/MonitorTestSupport.h"
#include "support/TestHttpServer.h"
#include "support/TestVigilonService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// If the file cannot be opened, a failure is recorded and the text comes back empty.
QString ReadText(const QString& APath) {
    QFile file(APath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << APath.toStdString();
    return QString::fromUtf8(file.readAll());
}

// ASSERT in a void function only returns from this function; the caller goes on.
void WriteText(const QString& APath, const QString& AText) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
    file.write(AText.toUtf8());
}

// Replaces AFrom, which the example must hold, by ATo.
void Replace(QString& AText, const QString& AFrom, const QString& ATo) {
    // EXPECT reports which expected text the example lacks, and the remaining replacements still
    // run.
    EXPECT_TRUE(AText.contains(AFrom)) << "examples/prometheus.yml has no " << AFrom.toStdString();
    AText.replace(AFrom, ATo);
}

// The "data" of an answer of Prometheus's HTTP API, or null.
QJsonValue ApiData(int APort, const std::string& APath) {
    httplib::Client client("127.0.0.1", APort);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    const httplib::Result result = client.Get(APath);
    if (!result || result->status != 200)
        return QJsonValue();
    const QJsonObject answer =
        QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    return answer.value(QStringLiteral("status")).toString() == u"success"
               ? answer.value(QStringLiteral("data"))
               : QJsonValue();
}

// Health of the active targets by job.
std::map<QString, QString> TargetHealth(int APort) {
    std::map<QString, QString> health;
    const QJsonArray targets = ApiData(APort, "/api/v1/targets")
                                   .toObject()
                                   .value(QStringLiteral("activeTargets"))
                                   .toArray();
    for (const QJsonValue& target : targets)
        health[target[QStringLiteral("labels")][QStringLiteral("job")].toString()] =
            target[QStringLiteral("health")].toString();
    return health;
}

// Returns the result array of an instant query, or an empty array when ApiData gives null.
QJsonArray Query(int APort, const std::string& AQuery) {
    return ApiData(APort, "/api/v1/query?query=" + AQuery)
        .toObject()
        .value(QStringLiteral("result"))
        .toArray();
}

} // namespace

TEST(PrometheusScrapeTest, ARealPrometheusScrapesTheServiceAndTheMonitor) {
    const TestServiceSettings serviceSettings;
    TestVigilonService service(VigilonServiceProgram(), serviceSettings);
    // The service must be accepting connections before the monitor checks it.
    ASSERT_TRUE(service.WaitUntilListening()) << service.Log().toStdString();

    QTemporaryDir folder;
    const QString settingsPath = folder.filePath(QStringLiteral("Settings.xml"));
    WriteSettingsFile(
        settingsPath,
        {{service.BaseURL(), true, 10, serviceSettings.Login, serviceSettings.Password}}, {});
    TMemoryTray tray;
    TScriptedWindow window;
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = settingsPath;
    TRemoteClientMonitor monitor(tray, window, options);
    monitor.LoadSettings();
    ASSERT_TRUE(WaitUntil([&] { return monitor.ChecksInFlight() == 0; }));
    // The first check has finished before the exporter starts, so the first scrape already sees a
    // result.
    TMetricsExporter exporter(monitor.StatusTable(), {QStringLiteral("127.0.0.1"), 0});

    // The example, pointed at these two and scraping every second.
    QString config = ReadText(QStringLiteral(VIGILON_SOURCE_DIR "/examples/prometheus.yml"));
    // A one-second interval lets both targets turn up within the wait below.
    Replace(config, QStringLiteral("scrape_interval: 30s"), QStringLiteral("scrape_interval: 1s"));
    Replace(config, QStringLiteral("server1.example.net:3745"),
            QStringLiteral("127.0.0.1:%1").arg(service.Port()));
    // The second example server's whole list line is removed, so exactly one service target
    // remains.
    Replace(config, QStringLiteral("- server2.example.net:3745\n"), QString());
    Replace(config, QStringLiteral("desk1.example.net:9470"),
            QStringLiteral("127.0.0.1:%1").arg(exporter.Port()));
    Replace(config, QStringLiteral("username: monitor"),
            QStringLiteral("username: %1").arg(serviceSettings.Login));
    // The password goes into a file of its own, and the config is pointed at that file's path.
    const QString passwordFile = folder.filePath(QStringLiteral("service-password"));
    WriteText(passwordFile, serviceSettings.Password);
    Replace(config, QStringLiteral("/etc/prometheus/vigilon-service-password"), passwordFile);
    const QString configPath = folder.filePath(QStringLiteral("prometheus.yml"));
    WriteText(configPath, config);
    // The example's alerting rules are copied next to the written config.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VIGILON_SOURCE_DIR "/examples/vigilon-alerts.yml"),
                            folder.filePath(QStringLiteral("vigilon-alerts.yml"))));

    // The web API listens on a port that UnusedLocalPort reported free.
    const int port = UnusedLocalPort();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(
        QStringLiteral("prometheus"),
        {QStringLiteral("--config.file=") + configPath,
         QStringLiteral("--storage.tsdb.path=") + folder.filePath(QStringLiteral("data")),
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
    // waitForStarted only confirms that the process launched; a bad config shows up later as the
    // process exiting.
    ASSERT_TRUE(prometheus.waitForStarted(10000))
        << "is Debian's prometheus package installed? " << prometheus.errorString().toStdString();

    const std::map<QString, QString> allUp{
        {QStringLiteral("vigilon-monitor"), QStringLiteral("up")},
        {QStringLiteral("vigilon-service"), QStringLiteral("up")}};
    std::map<QString, QString> health;
    // Polling also stops once the process has exited, so a broken config fails at once instead of
    // after 90 s. The merged output is printed with the failure.
    const bool bothUp = WaitUntil(
        [&] {
            health = TargetHealth(port);
            return health == allUp || prometheus.state() != QProcess::Running;
        },
        90000);
    EXPECT_TRUE(bothUp && health == allUp) << QString::fromUtf8(prometheus.readAll()).toStdString();

    QJsonArray up;
    // Samples can arrive after the targets report up, so the query is polled. The return value is
    // ignored because the size check below catches an empty result.
    WaitUntil([&] { return !(up = Query(port, "vigilon_item_up")).isEmpty(); }, 30000);
    ASSERT_EQ(up.size(), 1);
    EXPECT_EQ(up[0][QStringLiteral("metric")][QStringLiteral("link")].toString(),
              service.BaseURL());
    // An instant-query value is a pair of timestamp and value text, so index 1 holds "1".
    EXPECT_EQ(up[0][QStringLiteral("value")][1].toString(), QStringLiteral("1"));
    EXPECT_FALSE(Query(port, "vigilon_reboot_requests_total").isEmpty());
    const QJsonArray groups =
        ApiData(port, "/api/v1/rules").toObject().value(QStringLiteral("groups")).toArray();
    // The example must load as exactly one rule group whose first rule has this name.
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0][QStringLiteral("rules")][0][QStringLiteral("name")].toString(),
              QStringLiteral("VigilonItemDown"));

    // The process is asked to stop and given up to 30 s to exit.
    prometheus.terminate();
    EXPECT_TRUE(prometheus.waitForFinished(30000));
}

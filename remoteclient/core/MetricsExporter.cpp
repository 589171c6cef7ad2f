/*
 * Parses the metrics listen address, turns the status table's items into deduplicated label rows,
 * renders those rows as Prometheus text, and serves that text from an httplib server on a thread
 * of its own. The main thread republishes an immutable, shared row list after each burst of table
 * changes. A single-shot, zero-interval timer coalesces each burst into one publication. The
 * server thread takes the current list under a lock at each scrape and reads every item's snapshot
 * then. The constructor binds the port, starts the thread and waits until the server runs; the
 * destructor stops the server and joins the thread.
 */
#include "remoteclient/core/MetricsExporter.h"

#include "common/Errors.h"
#include "common/MetricsText.h"
#include "common/XMLTools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <sys/socket.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// Used when no host is given, so the metrics stay on this machine unless an address says
// otherwise.
const QString LoopbackAddress = QStringLiteral("127.0.0.1");
// A scrape now and then: two threads are plenty, and the monitor's thread count stays low.
constexpr size_t ServerThreads = 2;

// An empty or non-numeric text fails toInt and throws, as does "70000"; the message quotes the
// whole address, not just the port.
int ParsePort(const QString& AText, const QString& AWhole) {
    bool ok = false;
    const int port = AText.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        throw Exception(
            QStringLiteral("\"%1\" is not ADDR:PORT with a port from 0 to 65535").arg(AWhole));
    return port;
}

// Local date-times as seconds since the epoch; 0 for "never". Converting a local time asks the
// time-zone database each time (glibc looks at /etc/localtime for every conversion), which would
// dominate a scrape of many rows. The offset from UTC only changes at the hour, so it is taken
// once per hour met.
class TEpochSeconds {
public:
    // An invalid date-time means "never" and gives 0.
    double operator()(const QDateTime& ATime) {
        if (!ATime.isValid())
            return 0;
        // The local wall-clock reading taken as if it were UTC; the cached offset turns it into
        // real epoch milliseconds.
        const qint64 wall = QDateTime(ATime.date(), ATime.time(), Qt::UTC).toMSecsSinceEpoch();
        constexpr qint64 HourMs = 3600 * 1000;
        // A floor division into hours, so that wall = -1 ms falls in hour -1 rather than 0. The
        // result is multiplied by 4 and the time spec added, so each spec keeps its own cache
        // entry.
        const qint64 key =
            (wall >= 0 ? wall / HourMs : (wall + 1) / HourMs - 1) * 4 + qint64(ATime.timeSpec());
        auto offset = FOffsets.find(key);
        if (offset == FOffsets.end())
            offset = FOffsets.emplace(key, wall - ATime.toMSecsSinceEpoch()).first;
        // Subtracting the offset gives the real epoch milliseconds; dividing by 1000 keeps the
        // milliseconds as a fraction of a second.
        return double(wall - offset->second) / 1000.0;
    }

private:
    // Maps an hour-and-spec key to its offset in milliseconds. It lives only for one ReadRows
    // call.
    std::unordered_map<qint64, qint64> FOffsets;
};

// What a scrape shows of one row, read at one instant.
struct TRowValues {
    qint64 Up = 0;
    double LastCheck = 0;
    double LastSuccess = 0;
    qint64 DowntimeSeconds = 0;
    THistogramCounts::TSnapshot Durations;
};

// Each item's status is snapshotted once, so every family of one scrape shows the same instant.
// One converter serves all rows, so its offset cache is shared across them. Downtime minutes
// become seconds, so 3 minutes gives 180.
std::vector<TRowValues> ReadRows(std::span<const TMetricsRow> ARows) {
    std::vector<TRowValues> values(ARows.size());
    TEpochSeconds epochSeconds;
    for (size_t i = 0; i < ARows.size(); ++i) {
        const TMonitoredItem& item = *ARows[i].Item;
        const TCheckStatusData data = item.Record().Snapshot();
        values[i].Up = data.CurrentStatusSuccess ? 1 : 0;
        values[i].LastCheck = epochSeconds(data.LastCheckDT);
        values[i].LastSuccess = epochSeconds(data.LastSuccessDT);
        values[i].DowntimeSeconds = qint64(data.DowntimeMinutes) * 60;
        values[i].Durations = item.CheckDurations.Snapshot();
    }
    return values;
}

// One family with one sample per row.
template <class TValue>
void WriteFamily(TMetricsWriter& AWriter, const char* AName, const char* AHelp,
                 std::span<const TMetricsRow> ARows, const std::vector<TRowValues>& AValues,
                 TValue TRowValues::*AField) {
    // AField picks the member that this family prints, for example &TRowValues::Up. AValues must
    // have one entry per row, in row order.
    AWriter.Family(AName, AHelp, TMetricType::Gauge);
    for (size_t i = 0; i < ARows.size(); ++i)
        AWriter.Sample(AName, ARows[i].Labels, AValues[i].*AField);
}

} // namespace

// "[::1]:9100" gives host ::1 and port 9100, while "[::1]" without ":PORT" throws. "::1:9100"
// throws because its host part still contains a colon. "9100" and ":9100" both give the loopback
// address with port 9100.
TListenAddress ParseListenAddress(const QString& AText) {
    const QString text = AText.trimmed();
    if (text.isEmpty())
        throw Exception(QStringLiteral("The metrics address is empty; give ADDR:PORT or PORT"));
    TListenAddress address;
    QString port = text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0 || text.mid(close + 1, 1) != QLatin1String(":"))
            throw Exception(
                QStringLiteral("\"%1\" is not ADDR:PORT (an IPv6 address is written [ADDR]:PORT)")
                    .arg(text));
        address.Host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        address.Host = text.left(colon);
        port = text.mid(colon + 1);
        if (address.Host.contains(QLatin1Char(':')))
            throw Exception(
                QStringLiteral("\"%1\" is not ADDR:PORT (an IPv6 address is written [ADDR]:PORT)")
                    .arg(text));
    }
    if (address.Host.isEmpty())
        address.Host = LoopbackAddress;
    address.Port = ParsePort(port, text);
    return address;
}

// Surrounding white space is dropped, so a value of only blanks counts as not set.
QString MetricsListenSetting(const ICommonOptions& AStore) {
    return AStore.GetAsWideStringDef(AStore.BuildPath({QStringLiteral("MetricsListen")}), QString())
        .trimmed();
}

// The label text itself is the deduplication key. A second item with the same kind and URL is
// dropped, and the first item's position is kept.
TMetricsRows MetricsRows(std::span<const std::shared_ptr<TMonitoredItem>> AItems) {
    TMetricsRows rows;
    rows.reserve(AItems.size());
    std::unordered_set<std::string> seen;
    for (const std::shared_ptr<TMonitoredItem>& item : AItems) {
        std::string labels;
        AppendLabel(labels, "type", item->IsServer() ? "server" : "site");
        const QByteArray link = item->ItemURL().toUtf8();
        AppendLabel(labels, "link", std::string_view(link.constData(), size_t(link.size())));
        if (seen.insert(labels).second)
            rows.push_back({item, std::move(labels)});
    }
    return rows;
}

std::string RenderItemMetrics(std::span<const TMetricsRow> ARows) {
    const std::vector<TRowValues> values = ReadRows(ARows);
    size_t labelBytes = 0;
    for (const TMetricsRow& row : ARows)
        labelBytes += row.Labels.size();
    std::string text;
    // Every row has 4 + (buckets + 3) lines of about 50 bytes besides its labels.
    const size_t lines = 4 + CheckDurationBounds.size() + 3;
    text.reserve(lines * (labelBytes + ARows.size() * 60) + 2048);
    TMetricsWriter writer(text);
    WriteFamily(writer, "vigilon_item_up", "Whether the item's last check succeeded.", ARows,
                values, &TRowValues::Up);
    WriteFamily(writer, "vigilon_item_last_check_timestamp_seconds",
                "When the item's last check ended (its creation before the first), since the "
                "Unix epoch.",
                ARows, values, &TRowValues::LastCheck);
    WriteFamily(writer, "vigilon_item_last_success_timestamp_seconds",
                "When the item's last successful check ended, since the Unix epoch; 0 for never.",
                ARows, values, &TRowValues::LastSuccess);
    WriteFamily(writer, "vigilon_item_downtime_seconds",
                "Time counted as down, summed over the item's failed checks since the settings "
                "were loaded.",
                ARows, values, &TRowValues::DowntimeSeconds);
    // The histogram family is declared once, then each row gets a histogram over the same bucket
    // bounds.
    writer.Family("vigilon_item_check_duration_seconds",
                  "How long the item's checks took, from their start to their result.",
                  TMetricType::Histogram);
    for (size_t i = 0; i < ARows.size(); ++i)
        writer.Histogram("vigilon_item_check_duration_seconds", ARows[i].Labels,
                         CheckDurationBounds, values[i].Durations.Counts, values[i].Durations.Sum);
    return text;
}

TMetricsExporter::TMetricsExporter(TStatusTable& ATable, const TListenAddress& AAddress,
                                   QObject* AParent)
    : QObject(AParent), FTable(ATable), FServer(std::make_unique<httplib::Server>()) {
    // Publishing at once lets a scrape that comes before any table change still see the current
    // rows.
    Publish();
    // Changes of the table come in bursts (a rebuild adds every row): publish once after them.
    FPublishTimer.setSingleShot(true);
    FPublishTimer.setInterval(0);
    connect(&FPublishTimer, &QTimer::timeout, this, &TMetricsExporter::Publish);
    // Starting the zero-interval timer again while it is pending only restarts it. A burst of
    // layout changes therefore leads to one Publish when control returns to the event loop.
    connect(&FTable, &TRowTableBase::LayoutChanged, &FPublishTimer, qOverload<>(&QTimer::start));

    FServer->new_task_queue = [] { return new httplib::ThreadPool(ServerThreads); };
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a second monitor would
    // bind the same port without an error and take half of the scrapes.
    FServer->set_socket_options([](socket_t ASocket) {
        const int yes = 1;
        setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // This handler runs on a server thread. It only takes the published list, never the table. The
    // provider's capture of text keeps the rendered string alive until the connection has written
    // it all, in chunks from AOffset.
    FServer->Get("/metrics", [this](const httplib::Request&, httplib::Response& AResponse) {
        const std::shared_ptr<const TMetricsRows> rows = Published();
        // Handed to the connection as it is: the answer can be many megabytes.
        auto text = std::make_shared<const std::string>(RenderItemMetrics(*rows));
        AResponse.set_content_provider(
            text->size(), MetricsContentType,
            [text](size_t AOffset, size_t ALength, httplib::DataSink& ASink) {
                // The last chunk is clamped to the bytes that remain.
                return ASink.write(text->data() + AOffset,
                                   std::min(ALength, text->size() - AOffset));
            });
    });

    const QByteArray host = AAddress.Host.toUtf8();
    // With port 0, bind_to_any_port returns the port it chose, or a value of 0 or less on failure.
    // Otherwise a successful bind keeps the requested port, and a failed one gives -1.
    FPort = AAddress.Port == 0
                ? FServer->bind_to_any_port(host.toStdString())
                : (FServer->bind_to_port(host.toStdString(), AAddress.Port) ? AAddress.Port : -1);
    if (FPort <= 0)
        throw Exception(QStringLiteral("Cannot listen for metrics on %1 port %2")
                            .arg(AAddress.Host)
                            .arg(AAddress.Port));
    // Set when listen_after_bind returns, so the wait below also ends when the server never starts
    // running.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    FThread = std::thread([server = FServer.get(), finished] {
        server->listen_after_bind();
        *finished = true;
    });
    // stop() only ends a server that has started running.
    while (!FServer->is_running() && !*finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread is joined before throwing, because destroying a joinable std::thread during
    // unwinding would call std::terminate.
    if (!FServer->is_running()) {
        FThread.join();
        throw Exception(QStringLiteral("Cannot serve metrics on port %1").arg(FPort));
    }
}

// The server is stopped first; otherwise listen_after_bind would keep blocking and the join would
// never return.
TMetricsExporter::~TMetricsExporter() {
    FServer->stop();
    FThread.join();
}

// Items whose row holds no object are skipped. shared_from_this keeps each item alive for as long
// as a scrape holds the list. The list is built outside the lock, so a scrape waits only for the
// pointer swap.
void TMetricsExporter::Publish() {
    std::vector<std::shared_ptr<TMonitoredItem>> items;
    items.reserve(size_t(FTable.Count()));
    for (int i = 0; i < FTable.Count(); ++i)
        if (TMonitoredItem* item = FTable.At(i)->Object())
            items.push_back(item->shared_from_this());
    auto rows = std::make_shared<const TMetricsRows>(MetricsRows(items));
    std::lock_guard guard(FPublishedLock);
    FPublished = std::move(rows);
}

// A scrape holding the previous list keeps it alive after a newer one is published.
std::shared_ptr<const TMetricsRows> TMetricsExporter::Published() const {
    std::lock_guard guard(FPublishedLock);
    return FPublished;
}

// An address given on the command line wins. The settings file is read only when no address was
// given and the monitor has settings; an empty result means no exporter.
std::unique_ptr<TMetricsExporter> StartMetricsExporter(TRemoteClientMonitor& AMonitor,
                                                       const QString& AListen) {
    const QString listen = AListen.isEmpty() && AMonitor.Settings()
                               ? MetricsListenSetting(*AMonitor.Settings())
                               : AListen;
    if (listen.isEmpty())
        return nullptr;
    return std::make_unique<TMetricsExporter>(AMonitor.StatusTable(), ParseListenAddress(listen));
}

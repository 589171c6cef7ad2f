// The monitor's status rows for Prometheus: a small HTTP server that answers GET /metrics,
// without authentication, with the samples of every status row. It is off unless an address is
// given on the command line (--metrics-listen) or in the settings file (MetricsListen).
#pragma once

#include "remoteclient/core/RemoteClientMonitor.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

class ICommonOptions;
namespace httplib {
class Server;
}

struct TListenAddress {
    QString Host;
    int Port = 0;
};

// Reads "ADDR:PORT", "[IPv6]:PORT", ":PORT" or "PORT". Without an address it is the loopback
// address: the metrics reach another machine only when an address says so. Port 0 picks a free
// one. Raises Exception with a message for the operator on anything else.
TListenAddress ParseListenAddress(const QString& AText);

// The settings-file key that holds the listen address, directly under the root element; empty
// when it is missing.
QString MetricsListenSetting(const ICommonOptions& AStore);

// A status row as the metrics show it: the item and its label list (type and link), escaped
// once when the table changes rather than at every scrape.
struct TMetricsRow {
    std::shared_ptr<TMonitoredItem> Item;
    std::string Labels;
};
using TMetricsRows = std::vector<TMetricsRow>;

// The rows of these items, in this order. Of items with the same kind and link only the first
// is kept: a series is one label set, and Prometheus drops a scrape's duplicates anyway.
TMetricsRows MetricsRows(std::span<const std::shared_ptr<TMonitoredItem>> AItems);

// The scrape answer: each metric family with one sample (or one histogram) per row.
std::string RenderItemMetrics(std::span<const TMetricsRow> ARows);

class TMetricsExporter : public QObject {
    Q_OBJECT
public:
    // Serves the rows of ATable (which must outlive the exporter) on AAddress from a thread of
    // its own. Raises Exception when the address cannot be bound.
    TMetricsExporter(TStatusTable& ATable, const TListenAddress& AAddress,
                     QObject* AParent = nullptr);
    ~TMetricsExporter() override;
    TMetricsExporter(const TMetricsExporter&) = delete;
    TMetricsExporter& operator=(const TMetricsExporter&) = delete;

    // The port it listens on (the chosen one when 0 was asked for).
    int Port() const { return FPort; }

private:
    void Publish();
    std::shared_ptr<const TMetricsRows> Published() const;

    TStatusTable& FTable;
    // The table's rows as of its last change, for the server thread: the table itself belongs to
    // the main thread, the items are safe to read from any thread, and the list keeps them alive
    // while a scrape reads them.
    mutable std::mutex FPublishedLock;
    std::shared_ptr<const TMetricsRows> FPublished; // guarded by FPublishedLock
    QTimer FPublishTimer;
    std::unique_ptr<httplib::Server> FServer;
    int FPort = 0;
    std::thread FThread;
};

// The exporter the command line (AListen, empty when not given) or else the monitor's settings
// file asks for, or nullptr when neither does. Raises Exception when it cannot listen.
std::unique_ptr<TMetricsExporter> StartMetricsExporter(TRemoteClientMonitor& AMonitor,
                                                       const QString& AListen);

// What the service counts for GET /metrics, and the scrape answer made of it.
#pragma once

#include <QtGlobal>
#include <atomic>
#include <optional>
#include <string>

struct TMemoryInfo;

// Counters that the overflow check and the remote-control endpoint raise from their threads.
struct TServiceMetrics {
    std::atomic<quint64> OverflowChecks{0};
    std::atomic<quint64> Overflows{0};
    std::atomic<quint64> RebootRequests{0};
    // Seconds since the epoch when the service started.
    double StartTimeSeconds = 0;
};

// The scrape answer in the Prometheus text format: free memory (when it could be read), the
// reserve held, the counters and the start time.
std::string RenderServiceMetrics(const TServiceMetrics& AMetrics,
                                 const std::optional<TMemoryInfo>& AMemory, qint64 AReserveBytes);

/*
 * Renders the service's counters and the current memory as metrics text through TMetricsWriter.
 * Each value is its own family with one unlabeled sample; memory figures are read by the caller
 * and passed in, so one rendering shows one reading.
 */
#include "service/ServiceMetrics.h"

#include "common/MetricsText.h"
#include "service/SystemMemory.h"

namespace {

// The atomic is read once, so the sample cannot mix two values, and is then written as a signed
// integer.
void Counter(TMetricsWriter& AWriter, const char* AName, const char* AHelp,
             const std::atomic<quint64>& AValue) {
    AWriter.Family(AName, AHelp, TMetricType::Counter);
    AWriter.Sample(AName, {}, qint64(AValue.load()));
}

void Gauge(TMetricsWriter& AWriter, const char* AName, const char* AHelp, double AValue) {
    AWriter.Family(AName, AHelp, TMetricType::Gauge);
    AWriter.Sample(AName, {}, AValue);
}

} // namespace

std::string RenderServiceMetrics(const TServiceMetrics& AMetrics,
                                 const std::optional<TMemoryInfo>& AMemory, qint64 AReserveBytes) {
    std::string text;
    TMetricsWriter writer(text);
    // Without /proc/meminfo the two are left out rather than shown as zero.
    if (AMemory) {
        // These match the report's Memory element, but in bytes rather than MB.
        Gauge(writer, "vigilon_memory_physical_free_bytes",
              "Physical memory available without swapping (MemAvailable).",
              double(AMemory->AvailableBytes));
        // The same sum as the report's TotalFree, so both endpoints agree on what free means.
        Gauge(writer, "vigilon_memory_total_free_bytes",
              "Physical memory available plus free swap.",
              double(AMemory->AvailableBytes + AMemory->SwapFreeBytes));
    }
    Gauge(writer, "vigilon_memory_reserve_bytes",
          "Memory held in reserve, released when a reboot starts.", double(AReserveBytes));
    Counter(writer, "vigilon_overflow_checks_total", "Memory overflow checks made.",
            AMetrics.OverflowChecks);
    Counter(writer, "vigilon_overflows_total",
            "Memory overflow checks that could not allocate the memory they tried.",
            AMetrics.Overflows);
    Counter(writer, "vigilon_reboot_requests_total",
            "Reboot requests received over remote control.", AMetrics.RebootRequests);
    // Passed through as stored, so it stays the same for the life of the process.
    Gauge(writer, "process_start_time_seconds",
          "Start time of the process since the Unix epoch in seconds.", AMetrics.StartTimeSeconds);
    return text;
}

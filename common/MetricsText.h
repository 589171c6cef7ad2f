// The Prometheus text exposition format, version 0.0.4: metric families with their HELP and TYPE
// lines, samples with escaped label values, and histograms of fixed buckets.
#pragma once

#include <QtGlobal>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Content-Type of a scrape answer in this format.
inline constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class TMetricType { Counter, Gauge, Histogram };

// A label value as the format writes it between quotes: backslash, double quote and line feed
// escaped; everything else (UTF-8 included) as it is.
void AppendEscapedLabelValue(std::string& AOut, std::string_view AValue);
// Appends name="value" to a label list, after a comma when the list is not empty.
void AppendLabel(std::string& AOut, std::string_view AName, std::string_view AValue);

// Writes one scrape answer. Samples of a family follow its Family() call; the caller keeps the
// families apart (the format requires each family's samples in one group).
class TMetricsWriter {
public:
    explicit TMetricsWriter(std::string& AOut) : FOut(AOut) {}

    // "# HELP name text" (backslash and line feed escaped) and "# TYPE name type".
    void Family(std::string_view AName, std::string_view AHelp, TMetricType AType);
    // "name{labels} value"; ALabels is a label list made with AppendLabel, or empty.
    void Sample(std::string_view AName, std::string_view ALabels, double AValue);
    void Sample(std::string_view AName, std::string_view ALabels, qint64 AValue);

    // The samples of one histogram: a cumulative _bucket line per upper bound and one for +Inf,
    // then _sum and _count. ACounts holds the observations per bucket (not cumulative), one more
    // than ABounds: the last one counts what lies above the last bound.
    void Histogram(std::string_view AName, std::string_view ALabels,
                   std::span<const double> ABounds, std::span<const quint64> ACounts, double ASum);

private:
    void SampleStart(std::string_view AName, std::string_view ASuffix, std::string_view ALabels,
                     std::string_view AExtraLabel = {});

    std::string& FOut;
    // The le="..." labels of the last bounds written, made once for all histograms that share
    // them.
    std::span<const double> FBounds;
    std::vector<std::string> FBoundLabels;
};

// Observations counted into fixed buckets, for a histogram metric. Safe to observe and read from
// different threads; a reading sees the counts, the sum and the total of one instant.
class THistogramCounts {
public:
    // ABounds: the upper bounds, ascending; the object keeps the span, not a copy.
    explicit THistogramCounts(std::span<const double> ABounds);

    void Observe(double AValue);

    struct TSnapshot {
        std::vector<quint64> Counts; // one per bound, then the one above the last bound
        double Sum = 0;
    };
    TSnapshot Snapshot() const;
    std::span<const double> Bounds() const { return FBounds; }

private:
    std::span<const double> FBounds;
    mutable std::mutex FLock;
    std::vector<quint64> FCounts; // guarded by FLock
    double FSum = 0;              // guarded by FLock
};

/*
 * Builds metrics in the Prometheus text exposition format in TMetricsWriter's FOut string. Family
 * writes the HELP and TYPE lines, and Sample and Histogram write sample lines through SampleStart.
 * Callers prebuild label sets with AppendLabel. THistogramCounts gathers per-bucket counts and a
 * sum under a lock from any thread, and Snapshot copies them for Histogram to render with the same
 * bounds.
 */
#include "common/MetricsText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

const char* TypeName(TMetricType AType) {
    switch (AType) {
    case TMetricType::Counter:
        return "counter";
    case TMetricType::Gauge:
        return "gauge";
    case TMetricType::Histogram:
        return "histogram";
    }
    return "untyped";
}

void AppendNumber(std::string& AOut, double AValue) {
    if (std::isnan(AValue)) {
        AOut += "NaN";
        return;
    }
    if (std::isinf(AValue)) {
        AOut += AValue > 0 ? "+Inf" : "-Inf";
        return;
    }
    char text[32];
    // The shortest text that reads back as the same double.
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), AValue);
    AOut.append(text, written.ptr);
}

void AppendNumber(std::string& AOut, qint64 AValue) {
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), AValue);
    AOut.append(text, written.ptr);
}

void AppendNumber(std::string& AOut, quint64 AValue) {
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), AValue);
    AOut.append(text, written.ptr);
}

// HELP text: only backslash and line feed are escaped.
void AppendEscapedHelp(std::string& AOut, std::string_view AText) {
    for (const char c : AText) {
        if (c == '\\')
            AOut += "\\\\";
        else if (c == '\n')
            AOut += "\\n";
        else
            AOut += c;
    }
}

} // namespace

// Backslash, double quote and line feed are escaped, so the value say "hi" is written as say
// \"hi\".
void AppendEscapedLabelValue(std::string& AOut, std::string_view AValue) {
    // Most values need no escape: copy the runs between the characters that do.
    size_t start = 0;
    for (size_t i = 0; i < AValue.size(); ++i) {
        const char c = AValue[i];
        if (c != '\\' && c != '"' && c != '\n')
            continue;
        AOut.append(AValue.data() + start, i - start);
        AOut += '\\';
        AOut += c == '\n' ? 'n' : c;
        start = i + 1;
    }
    AOut.append(AValue.data() + start, AValue.size() - start);
}

// AOut is a label list under construction, and the comma goes in only when it already holds a
// label. Calling with ("job", "api") and then ("code", "200") gives job="api",code="200".
void AppendLabel(std::string& AOut, std::string_view AName, std::string_view AValue) {
    if (!AOut.empty())
        AOut += ',';
    AOut += AName;
    AOut += "=\"";
    AppendEscapedLabelValue(AOut, AValue);
    AOut += '"';
}

void TMetricsWriter::Family(std::string_view AName, std::string_view AHelp, TMetricType AType) {
    FOut += "# HELP ";
    FOut += AName;
    FOut += ' ';
    AppendEscapedHelp(FOut, AHelp);
    FOut += "\n# TYPE ";
    FOut += AName;
    FOut += ' ';
    FOut += TypeName(AType);
    FOut += '\n';
}

void TMetricsWriter::SampleStart(std::string_view AName, std::string_view ASuffix,
                                 std::string_view ALabels, std::string_view AExtraLabel) {
    FOut += AName;
    FOut += ASuffix;
    // Braces appear only when there is at least one label, so an unlabelled sample is written as
    // name value.
    if (!ALabels.empty() || !AExtraLabel.empty()) {
        FOut += '{';
        FOut += ALabels;
        if (!ALabels.empty() && !AExtraLabel.empty())
            FOut += ',';
        FOut += AExtraLabel;
        FOut += '}';
    }
    FOut += ' ';
}

void TMetricsWriter::Sample(std::string_view AName, std::string_view ALabels, double AValue) {
    SampleStart(AName, {}, ALabels);
    AppendNumber(FOut, AValue);
    FOut += '\n';
}

void TMetricsWriter::Sample(std::string_view AName, std::string_view ALabels, qint64 AValue) {
    SampleStart(AName, {}, ALabels);
    AppendNumber(FOut, AValue);
    FOut += '\n';
}

void TMetricsWriter::Histogram(std::string_view AName, std::string_view ALabels,
                               std::span<const double> ABounds, std::span<const quint64> ACounts,
                               double ASum) {
    // The le labels are cached by the bounds span's address and size. There is one label per bound
    // plus a final +Inf label, so bounds {0.1, 1} give le="0.1", le="1" and le="+Inf".
    if (ABounds.data() != FBounds.data() || ABounds.size() != FBounds.size()) {
        FBounds = ABounds;
        FBoundLabels.clear();
        for (size_t i = 0; i <= ABounds.size(); ++i) {
            std::string bound = "le=\"";
            AppendNumber(bound, i < ABounds.size() ? ABounds[i] : INFINITY);
            FBoundLabels.push_back(bound + '"');
        }
    }
    // Bucket values are cumulative: counts {2, 3, 1} are written as 2, 5, 6, and _count repeats
    // the final total 6. A count missing from a short ACounts adds 0.
    quint64 cumulative = 0;
    for (size_t i = 0; i <= ABounds.size(); ++i) {
        cumulative += i < ACounts.size() ? ACounts[i] : 0;
        SampleStart(AName, "_bucket", ALabels, FBoundLabels[i]);
        AppendNumber(FOut, cumulative);
        FOut += '\n';
    }
    SampleStart(AName, "_sum", ALabels);
    AppendNumber(FOut, ASum);
    FOut += '\n';
    SampleStart(AName, "_count", ALabels);
    AppendNumber(FOut, cumulative);
    FOut += '\n';
}

// There is one count per bound plus a last bucket for values above every bound.
THistogramCounts::THistogramCounts(std::span<const double> ABounds)
    : FBounds(ABounds), FCounts(ABounds.size() + 1, 0) {}

void THistogramCounts::Observe(double AValue) {
    // The first bound that the value does not exceed (le: less than or equal).
    const size_t bucket =
        size_t(std::lower_bound(FBounds.begin(), FBounds.end(), AValue) - FBounds.begin());
    std::lock_guard guard(FLock);
    ++FCounts[bucket];
    FSum += AValue;
}

THistogramCounts::TSnapshot THistogramCounts::Snapshot() const {
    std::lock_guard guard(FLock);
    // Counts and sum are copied under the same lock as Observe, so each snapshot's sum matches its
    // counts.
    return {FCounts, FSum};
}

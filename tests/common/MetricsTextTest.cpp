// The Prometheus text format writer: escaping, family headers, histograms and their counts.
#include "common/MetricsText.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

TEST(MetricsTextTest, LabelValuesEscapeBackslashQuoteAndLineFeedOnly) {
    struct TCase {
        const char* Value;
        const char* Written;
    };
    // Only backslash, double quote and line feed are escaped; tab, carriage return, non-ASCII
    // bytes and the characters {}=, pass unchanged, and an empty value gives an empty quoted
    // string.
    const TCase cases[] = {
        {"https://host:8443/", R"(https://host:8443/)"},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\dir\)", R"(C:\\dir\\)"},
        {"line\nbreak\n", R"(line\nbreak\n)"},
        {"\\\"\n", R"(\\\"\n)"},
        {"tab\tand\rreturn stay", "tab\tand\rreturn stay"},
        {"gr\xC3\xBC\xC3\x9F"
         "e {}=,",
         "gr\xC3\xBC\xC3\x9F"
         "e {}=,"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        std::string labels;
        AppendLabel(labels, "link", c.Value);
        EXPECT_EQ(labels, std::string("link=\"") + c.Written + "\"") << c.Value;
    }
    std::string two;
    AppendLabel(two, "a", "1");
    AppendLabel(two, "b", "2");
    // A second label on the same string is joined with a comma.
    EXPECT_EQ(two, R"(a="1",b="2")");
}

TEST(MetricsTextTest, FamiliesSamplesAndHistogramsAsTheFormatWritesThem) {
    std::string text;
    TMetricsWriter writer(text);
    // Help text escapes backslash and line feed, so a help of two lines stays on its single HELP
    // line.
    writer.Family("x_total", "Counts \\ things\nof two lines.", TMetricType::Counter);
    // Empty labels omit the braces, and a 64-bit integer is written in full without an exponent.
    writer.Sample("x_total", {}, qint64(12345678901));
    writer.Family("y_seconds", "Y.", TMetricType::Gauge);
    writer.Sample("y_seconds", R"(k="v")", 1702450000.25);
    // NaN is written as the literal NaN.
    writer.Sample("y_seconds", R"(k="w")", NAN);
    writer.Family("d_seconds", "D.", TMetricType::Histogram);
    const std::array<double, 2> bounds{0.5, 2};
    const std::array<quint64, 3> counts{1, 0, 3};
    // Counts are given per bucket, with one more than the bounds; the writer makes them
    // cumulative: 1, then 1+0=1, then +Inf 1+0+3=4, which is also the _count. Extra labels come
    // before le, joined by a comma.
    writer.Histogram("d_seconds", R"(k="v")", bounds, counts, 42.5);
    writer.Histogram("d_seconds", {}, bounds, counts, 42.5);
    EXPECT_EQ(text, "# HELP x_total Counts \\\\ things\\nof two lines.\n"
                    "# TYPE x_total counter\n"
                    "x_total 12345678901\n"
                    "# HELP y_seconds Y.\n"
                    "# TYPE y_seconds gauge\n"
                    "y_seconds{k=\"v\"} 1702450000.25\n"
                    "y_seconds{k=\"w\"} NaN\n"
                    "# HELP d_seconds D.\n"
                    "# TYPE d_seconds histogram\n"
                    "d_seconds_bucket{k=\"v\",le=\"0.5\"} 1\n"
                    "d_seconds_bucket{k=\"v\",le=\"2\"} 1\n"
                    "d_seconds_bucket{k=\"v\",le=\"+Inf\"} 4\n"
                    "d_seconds_sum{k=\"v\"} 42.5\n"
                    "d_seconds_count{k=\"v\"} 4\n"
                    "d_seconds_bucket{le=\"0.5\"} 1\n"
                    "d_seconds_bucket{le=\"2\"} 1\n"
                    "d_seconds_bucket{le=\"+Inf\"} 4\n"
                    "d_seconds_sum 42.5\n"
                    "d_seconds_count 4\n");
}

TEST(MetricsTextTest, HistogramCountsAValueAtABoundInThatBucket) {
    static constexpr std::array<double, 3> bounds{0.1, 1, 10};
    // Bounds are inclusive upper limits: 0.0 and 0.1 fall in the first bucket, 0.10001 and 1.0 in
    // the second, 9.99 and 10.0 in the third, and 10.5 and 1e9 in the overflow bucket.
    THistogramCounts histogram(bounds);
    for (const double value : {0.0, 0.1, 0.10001, 1.0, 9.99, 10.0, 10.5, 1e9})
        histogram.Observe(value);
    const THistogramCounts::TSnapshot snapshot = histogram.Snapshot();
    // Snapshot counts are per bucket, not cumulative, with one entry more than the bounds; 0.0
    // adds nothing to the sum.
    EXPECT_EQ(snapshot.Counts, (std::vector<quint64>{2, 2, 2, 2}));
    EXPECT_DOUBLE_EQ(snapshot.Sum, 0.1 + 0.10001 + 1.0 + 9.99 + 10.0 + 10.5 + 1e9);
}

TEST(MetricsTextTest, HistogramReadWhileObservedStaysConsistent) {
    static constexpr std::array<double, 1> bounds{1};
    THistogramCounts histogram(bounds);
    constexpr int Observations = 100000;
    std::thread observer([&] {
        for (int i = 0; i < Observations; ++i)
            histogram.Observe(i % 2 == 0 ? 0.5 : 2.0);
    });
    // Every reading is of one instant: the sum matches the counts.
    for (int reading = 0; reading < 1000; ++reading) {
        const THistogramCounts::TSnapshot snapshot = histogram.Snapshot();
        // A snapshot showing a count without its share of the sum, or the reverse, breaks this
        // equality. Since 0.5 and 2.0 are exact in binary, the sums compare exactly.
        ASSERT_DOUBLE_EQ(snapshot.Sum,
                         0.5 * double(snapshot.Counts[0]) + 2.0 * double(snapshot.Counts[1]));
    }
    observer.join();
    // After the join every observation is counted in one of the two buckets.
    EXPECT_EQ(histogram.Snapshot().Counts[0] + histogram.Snapshot().Counts[1],
              quint64(Observations));
}

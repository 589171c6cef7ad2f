/*
 * Helpers for reading a Prometheus scrape answer in tests. PromtoolCheckMetrics pipes the text
 * into an external promtool process and returns its exit code with its merged output. SampleValue
 * scans the text line by line for one series and parses that line's number.
 */
#include "support/PrometheusTools.h"

#include <QProcess>
#include <charconv>

TPromtoolResult PromtoolCheckMetrics(const std::string& AAnswer) {
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    // The code -1 covers both a tool that would not start and one that hangs, so callers can tell
    // them apart only by the Output text.
    if (!promtool.waitForStarted(10000))
        return {-1, QStringLiteral("promtool did not start (is Debian's prometheus package "
                                   "installed?): %1")
                        .arg(promtool.errorString())};
    promtool.write(AAnswer.data(), qint64(AAnswer.size()));
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(60000))
        return {-1, QStringLiteral("promtool did not end")};
    return {promtool.exitStatus() == QProcess::NormalExit ? promtool.exitCode() : -1,
            QString::fromUtf8(promtool.readAll())};
}

std::optional<double> SampleValue(const std::string& AAnswer, const std::string& ASeries) {
    const std::string start = ASeries + ' ';
    size_t line = 0;
    while (line < AAnswer.size()) {
        // When the last line has no newline, it ends at the end of the string; line then becomes
        // size + 1 and the loop stops.
        const size_t end = std::min(AAnswer.find('\n', line), AAnswer.size());
        if (AAnswer.compare(line, start.size(), start) == 0) {
            double value = 0;
            const char* first = AAnswer.data() + line + start.size();
            // from_chars reads only the leading number, so a trailing timestamp is ignored. An
            // unreadable value ends the search with nothing rather than moving on to later lines.
            if (std::from_chars(first, AAnswer.data() + end, value).ec == std::errc())
                return value;
            return std::nullopt;
        }
        line = end + 1;
    }
    return std::nullopt;
}

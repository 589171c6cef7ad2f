// The tools of Prometheus for tests: promtool's lint of a scrape answer, and reading one sample
// out of an answer.
#pragma once

#include <QString>
#include <optional>
#include <string>

struct TPromtoolResult {
    int ExitCode = -1; // -1: promtool could not be run
    QString Output;    // what it printed (problems, or why it could not run)
};

// Runs "promtool check metrics" with the answer on its standard input.
TPromtoolResult PromtoolCheckMetrics(const std::string& AAnswer);

// The value of the sample whose line starts with ASeries followed by a blank (for example
// "vigilon_overflows_total" or "vigilon_item_up{type=\"server\",...}"); nothing when there is
// no such line.
std::optional<double> SampleValue(const std::string& AAnswer, const std::string& ASeries);

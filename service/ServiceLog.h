// The service's log: one line per event on standard error, safe to call from any thread.
#pragma once

#include <QString>
#include <string_view>

// The current local date-time (from the injectable clock) in the given QDateTime format.
// Every thread of the service formats local time through here: glibc guards its time-zone
// state with a lock that ThreadSanitizer cannot see, and one lock of ours keeps its reports
// about our own code meaningful.
QString LocalTimeText(const QString& AFormat);

// Writes "<local date-time> <message>" as one line.
void LogLine(const QString& AMessage);

// Text from the network made safe for a log line: control characters and bytes that are not
// UTF-8 become escapes, so that a request cannot forge or break lines.
QString PrintableText(std::string_view AText);

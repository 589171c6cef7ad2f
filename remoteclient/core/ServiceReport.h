// The Vigilon service's remote-control protocol, client side: request addresses and the reading
// of report answers into a status text.
#pragma once

#include "remoteclient/core/HttpRequests.h"

#include <QString>

// The outcome of one report request: the status text, whether it is a success, and whether the
// service answered with a report at all (only then is the check's timing kept).
struct TReportVerdict {
    QString Text;
    bool Success = false;
    bool Answered = false;
};

// The address of a request named ARequestName ("Report" or "Reboot") under a service's base
// URL: appended directly when the base ends in "/", else after a "/".
QString JoinServiceURL(const QString& ABaseURL, const QString& ARequestName);

// The status text of a report document: "<time>: Physical free: <n> MB, Total free: <n> MB."
// with "Unknown" for a missing memory value, or "Bad response" without a current time.
TReportVerdict EvaluateReport(const pugi::xml_document& AReport);

// The verdict on a whole report answer; AReport receives the parsed document of a 200 answer.
// A 404 or another answer without an error status gives "Failed to connect"; an error status
// or a failed request gives its error message; a server whose key differs from the pinned one
// gives "Certificate changed".
TReportVerdict EvaluateReportResponse(const THttpResponse& AResponse,
                                      std::shared_ptr<const pugi::xml_document>& AReport);

// What the server editor's "Check now" shows for a report answer: "<time>: Total free: <n> MB"
// (a success), "Bad response" for a 200 answer without a current time, and otherwise the
// failure text of EvaluateReportResponse together with the details link.
struct TReportProbe {
    QString Text;
    bool Success = false;
    bool ShowDetails = false;
};
TReportProbe EvaluateReportProbe(const THttpResponse& AResponse);

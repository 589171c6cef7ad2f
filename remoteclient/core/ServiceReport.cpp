/*
 * Builds service request addresses and turns report answers into status verdicts.
 * EvaluateReportResponse sorts an answer by key change, completion and status code, and hands a
 * parsed 200 body to EvaluateReport. EvaluateReportProbe gives the editor's shorter text for a 200
 * answer and otherwise borrows EvaluateReportResponse's failure text.
 */
#include "remoteclient/core/ServiceReport.h"

#include <pugixml.hpp>

QString JoinServiceURL(const QString& ABaseURL, const QString& ARequestName) {
    // "base/" with "Report" gives "base/Report"; "base" gives the same, because the missing slash
    // is added.
    if (ABaseURL.endsWith(QLatin1Char('/')))
        return ABaseURL + ARequestName;
    return ABaseURL + QLatin1Char('/') + ARequestName;
}

TReportVerdict EvaluateReport(const pugi::xml_document& AReport) {
    const std::optional<QString> currentTime = SelectSingleNodeText(AReport, "/Report/CurrentTime");
    // A report without a current time still counts as answered, so the check's timing is kept even
    // though it is no success.
    if (!currentTime)
        return {QStringLiteral("Bad response"), false, true};
    const QString unknown = QStringLiteral("Unknown");
    const QString totalFree =
        SelectSingleNodeText(AReport, "/Report/Memory/TotalFree").value_or(unknown);
    const QString physicalFree =
        SelectSingleNodeText(AReport, "/Report/Memory/PhysicalFree").value_or(unknown);
    return {QStringLiteral("%1: Physical free: %2 MB, Total free: %3 MB.")
                .arg(*currentTime, physicalFree, totalFree),
            true, true};
}

TReportVerdict EvaluateReportResponse(const THttpResponse& AResponse,
                                      std::shared_ptr<const pugi::xml_document>& AReport) {
    // The key change is tested first, so it wins over any status code the answer carries.
    if (AResponse.CertificateChanged)
        return {QStringLiteral("Certificate changed"), false, false};
    if (!AResponse.Completed)
        return {AResponse.ErrorMessage, false, false};
    if (AResponse.StatusCode == 200) {
        AReport = ParseReportBody(AResponse.Body);
        return EvaluateReport(*AReport);
    }
    // Error statuses other than 404 are errors of the request, shown by their status line.
    if (AResponse.StatusCode >= 400 && AResponse.StatusCode != 404) {
        const QString statusLine = AResponse.StatusLine.isEmpty()
                                       ? QStringLiteral("HTTP error %1").arg(AResponse.StatusCode)
                                       : AResponse.StatusLine;
        return {statusLine, false, false};
    }
    return {QStringLiteral("Failed to connect"), false, false};
}

TReportProbe EvaluateReportProbe(const THttpResponse& AResponse) {
    if (AResponse.Completed && AResponse.StatusCode == 200) {
        // A bad 200 answer here offers no details link, unlike every failure below.
        const auto report = ParseReportDocument(QString::fromLocal8Bit(AResponse.Body));
        const std::optional<QString> currentTime =
            SelectSingleNodeText(*report, "/Report/CurrentTime");
        if (!currentTime)
            return {QStringLiteral("Bad response"), false, false};
        const QString totalFree = SelectSingleNodeText(*report, "/Report/Memory/TotalFree")
                                      .value_or(QStringLiteral("Unknown"));
        return {QStringLiteral("%1: Total free: %2 MB").arg(*currentTime, totalFree), true, false};
    }
    // Only the text is wanted; the parsed document is dropped.
    std::shared_ptr<const pugi::xml_document> unused;
    return {EvaluateReportResponse(AResponse, unused).Text, false, true};
}

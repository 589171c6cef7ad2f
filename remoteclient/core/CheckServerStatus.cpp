#include "remoteclient/core/CheckServerStatus.h"

#include "common/Errors.h"
#include "remoteclient/core/CheckBookkeeping.h"
#include "remoteclient/core/ServiceReport.h"

#include <pugixml.hpp>

namespace {

// Runs ARequest with the settings as they are now (read once, before the request), or records
// "Disabled" for an inactive item. A raised error is never passed to the caller (out of memory
// too): its message becomes the status.
template <class TRequest>
void RequestIfActive(TCheckServerStatus& AStatus, const TRequest& ARequest) {
    const TCheckServerSettings settings = AStatus.Settings();
    if (!settings.Active()) {
        RecordStatusOnly(AStatus, QStringLiteral("Disabled"), false);
        return;
    }
    try {
        ARequest(settings);
    } catch (const std::exception& error) {
        RecordStatusOnly(AStatus, ExceptionMessage(error), false);
    }
}

} // namespace

TCheckServerStatus::TCheckServerStatus(TCheckServerSettings& ASettings, TRequestOptions AOptions)
    : TItemCheckStatus(ASettings), FRequestOptions(AOptions) {}

void TCheckServerStatus::CheckStatus() {
    std::lock_guard checking(FCheckLock);
    RequestIfActive(*this, [this](const TCheckServerSettings& ASettings) {
        const THttpResponse response =
            RequestReport(JoinServiceURL(ASettings.URL(), QStringLiteral("Report")),
                          ASettings.Username(), ASettings.Password(), FRequestOptions);
        std::shared_ptr<const pugi::xml_document> report;
        const TReportVerdict verdict = EvaluateReportResponse(response, report);
        if (report) {
            std::lock_guard guard(FXmlResultLock);
            FXmlResult = report;
        }
        if (verdict.Answered)
            RecordCheckedOutcome(*this, verdict.Text, verdict.Success,
                                 ASettings.TimeIntervalMinutes());
        else
            RecordStatusOnly(*this, verdict.Text, false);
    });
}

void TCheckServerStatus::Reboot() {
    RequestIfActive(*this, [this](const TCheckServerSettings& ASettings) {
        const THttpResponse response =
            DownloadURL(JoinServiceURL(ASettings.URL(), QStringLiteral("Reboot")),
                        ASettings.Username(), ASettings.Password(), FRequestOptions);
        // An accepted command counts even when the service goes down before its answer ends.
        if (response.Opened() || response.BrokenWhileReading())
            RecordStatusOnly(*this, QStringLiteral("Reboot initiated"), true);
        else
            RecordStatusOnly(*this, QStringLiteral("Failed to connect"), false);
    });
}

std::shared_ptr<const pugi::xml_document> TCheckServerStatus::XmlResult() const {
    std::lock_guard guard(FXmlResultLock);
    return FXmlResult;
}

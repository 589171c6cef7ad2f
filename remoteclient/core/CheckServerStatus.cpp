#include "CheckServerStatus.h"

#include "CheckBookkeeping.h"
#include "ServiceReport.h"

#include <pugixml.hpp>

namespace {
const QString DisabledText = QStringLiteral("Disabled");
}

TCheckServerStatus::TCheckServerStatus(TCheckServerSettings& ASettings, TRequestOptions AOptions)
    : TCheckStatusOf<TCheckServerSettings>(ASettings), FRequestOptions(AOptions) {}

void TCheckServerStatus::CheckStatus() {
    std::lock_guard checking(FCheckLock);
    // The settings are read once, before the request.
    const TCheckServerSettings settings = Settings();
    if (!settings.Active()) {
        RecordStatusOnly(*this, DisabledText, false);
        return;
    }
    try {
        const THttpResponse response =
            RequestReport(JoinServiceURL(settings.URL(), QStringLiteral("Report")),
                          settings.Username(), settings.Password(), FRequestOptions);
        std::shared_ptr<const pugi::xml_document> report;
        const TReportVerdict verdict = EvaluateReportResponse(response, report);
        if (report) {
            std::lock_guard guard(FXmlResultLock);
            FXmlResult = report;
        }
        if (verdict.Answered)
            RecordCheckedOutcome(*this, verdict.Text, verdict.Success,
                                 settings.TimeIntervalMinutes());
        else
            RecordStatusOnly(*this, verdict.Text, false);
    } catch (const Exception& error) {
        RecordStatusOnly(*this, error.Message(), false);
    } catch (const std::exception& error) {
        // Never raised to the caller (for example out of memory): the message is the status.
        RecordStatusOnly(*this, QString::fromLocal8Bit(error.what()), false);
    }
}

void TCheckServerStatus::Reboot() {
    const TCheckServerSettings settings = Settings();
    if (!settings.Active()) {
        RecordStatusOnly(*this, DisabledText, false);
        return;
    }
    try {
        const THttpResponse response =
            DownloadURL(JoinServiceURL(settings.URL(), QStringLiteral("Reboot")),
                        settings.Username(), settings.Password(), FRequestOptions);
        // An accepted command counts even when the service goes down before its answer ends.
        if (response.Opened() || response.BrokenWhileReading())
            RecordStatusOnly(*this, QStringLiteral("Reboot initiated"), true);
        else
            RecordStatusOnly(*this, QStringLiteral("Failed to connect"), false);
    } catch (const Exception& error) {
        RecordStatusOnly(*this, error.Message(), false);
    } catch (const std::exception& error) {
        RecordStatusOnly(*this, QString::fromLocal8Bit(error.what()), false);
    }
}

std::shared_ptr<const pugi::xml_document> TCheckServerStatus::XmlResult() const {
    std::lock_guard guard(FXmlResultLock);
    return FXmlResult;
}

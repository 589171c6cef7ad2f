#include "remoteclient/core/CheckSiteStatus.h"

#include "common/Errors.h"
#include "remoteclient/core/CheckBookkeeping.h"
#include "remoteclient/core/DatePlaceholders.h"
#include "remoteclient/core/XPathResponse.h"

TCheckSiteStatus::TCheckSiteStatus(TCheckSiteSettings& ASettings, TRequestOptions AOptions)
    : TItemCheckStatus(ASettings), FRequestOptions(AOptions) {}

void TCheckSiteStatus::CheckStatus() {
    std::lock_guard checking(FCheckLock);
    // The settings are read once, before the request.
    const TCheckSiteSettings settings = Settings();
    if (!settings.Active()) {
        RecordStatusOnly(*this, QStringLiteral("Disabled"), false);
        return;
    }
    TPageVerdict verdict;
    try {
        const THttpResponse response =
            DownloadURL(ExpandDatePlaceholders(settings.URL()), settings.UserName(),
                        settings.Password(), FRequestOptions);
        if (response.Opened()) {
            {
                std::lock_guard guard(FBodyLock);
                FBody = response.Body;
            }
            verdict = EvaluatePage(QString::fromLocal8Bit(response.Body), settings.CheckCode(),
                                   settings.XPathToCheck(), settings.AwaitingXMLResponse());
        } else if (response.BrokenWhileReading()) {
            verdict = {response.ErrorMessage, false};
        } else {
            verdict = {QStringLiteral("Failed to connect"), false};
        }
    } catch (const std::exception& error) {
        // Never raised to the caller (out of memory too): the message is the status.
        verdict = {ExceptionMessage(error), false};
    }
    RecordCheckedOutcome(*this, verdict.Text, verdict.Success, settings.TimeIntervalMinutes());
}

QByteArray TCheckSiteStatus::Body() const {
    std::lock_guard guard(FBodyLock);
    return FBody;
}

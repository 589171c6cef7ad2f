/*
 * Runs one site check. It copies the settings, sends the download request through the transfer
 * engine, and turns the response into a verdict that is recorded with the item's interval.
 * BeginCheck starts the request, and TakePage, called back by the engine, evaluates the response;
 * every path ends in one call of ADone(true). The last fetched body is kept under its own lock for
 * Body().
 */
#include "remoteclient/core/CheckSiteStatus.h"

#include "common/Errors.h"
#include "remoteclient/core/CheckBookkeeping.h"
#include "remoteclient/core/DatePlaceholders.h"
#include "remoteclient/core/TransferEngine.h"
#include "remoteclient/core/XPathResponse.h"

TCheckSiteStatus::TCheckSiteStatus(TCheckSiteSettings& ASettings, TRequestOptions AOptions)
    : TItemCheckStatus(ASettings), FRequestOptions(AOptions) {}

void TCheckSiteStatus::BeginCheck(TTransferEngine& AEngine, TCheckDone ADone) {
    // The settings are read once, before the request.
    auto settings = std::make_shared<const TCheckSiteSettings>(Settings());
    if (!settings->Active()) {
        RecordStatusOnly(*this, QStringLiteral("Disabled"), false);
        ADone(true);
        return;
    }
    try {
        THttpRequest request{TRequestKind::Download, ExpandDatePlaceholders(settings->URL()),
                             settings->UserName(), settings->Password(), FRequestOptions};
        AEngine.Start(std::move(request), [this, settings, ADone](THttpResponse&& AResponse) {
            TakePage(AResponse, *settings);
            ADone(true);
        });
    } catch (const std::exception& error) {
        // Never raised to the caller (out of memory too): the message is the status.
        RecordCheckedOutcome(*this, ExceptionMessage(error), false,
                             settings->TimeIntervalMinutes());
        ADone(true);
    }
}

void TCheckSiteStatus::TakePage(const THttpResponse& AResponse,
                                const TCheckSiteSettings& ASettings) {
    TPageVerdict verdict;
    try {
        if (AResponse.Opened()) {
            {
                std::lock_guard guard(FBodyLock);
                // The body is stored before evaluation, so Body() shows the page even when
                // EvaluatePage raises. A response that did not open leaves the previous body in
                // place.
                FBody = AResponse.Body;
            }
            verdict = EvaluatePage(QString::fromLocal8Bit(AResponse.Body), ASettings.CheckCode(),
                                   ASettings.XPathToCheck(), ASettings.AwaitingXMLResponse());
        } else if (AResponse.BrokenWhileReading()) {
            verdict = {AResponse.ErrorMessage, false};
        } else {
            verdict = {QStringLiteral("Failed to connect"), false};
        }
    } catch (const std::exception& error) {
        verdict = {ExceptionMessage(error), false};
    }
    RecordCheckedOutcome(*this, verdict.Text, verdict.Success, ASettings.TimeIntervalMinutes());
}

QByteArray TCheckSiteStatus::Body() const {
    std::lock_guard guard(FBodyLock);
    return FBody;
}

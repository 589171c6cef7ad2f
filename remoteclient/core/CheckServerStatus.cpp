#include "remoteclient/core/CheckServerStatus.h"

#include "common/Errors.h"
#include "remoteclient/core/CheckBookkeeping.h"
#include "remoteclient/core/ServiceReport.h"
#include "remoteclient/core/TransferEngine.h"

#include <pugixml.hpp>
#include <utility>

namespace {

// The request named ARequestName with the settings as they are now, or nothing for an inactive
// item, which records "Disabled".
std::optional<THttpRequest> ServiceRequest(TCheckServerStatus& AStatus, TRequestKind AKind,
                                           const QString& ARequestName,
                                           const TRequestOptions& AOptions) {
    // Read once, before the request.
    const TCheckServerSettings settings = AStatus.Settings();
    if (!settings.Active()) {
        RecordStatusOnly(AStatus, QStringLiteral("Disabled"), false);
        return std::nullopt;
    }
    return THttpRequest{AKind, JoinServiceURL(settings.URL(), ARequestName), settings.Username(),
                        settings.Password(), AOptions};
}

// Runs AStep; a raised error is never passed on (out of memory too): its message becomes the
// status.
template <class TStep> void Guarded(TCheckServerStatus& AStatus, const TStep& AStep) {
    try {
        AStep();
    } catch (const std::exception& error) {
        RecordStatusOnly(AStatus, ExceptionMessage(error), false);
    }
}

} // namespace

TCheckServerStatus::TCheckServerStatus(TCheckServerSettings& ASettings, TRequestOptions AOptions)
    : TItemCheckStatus(ASettings), FRequestOptions(AOptions),
      FPinnedPublicKey(ASettings.PinnedPublicKey().toLatin1()) {}

QByteArray TCheckServerStatus::PinnedPublicKey() const {
    std::lock_guard guard(FPinLock);
    return FPinnedPublicKey;
}

QByteArray TCheckServerStatus::TakeLearnedPublicKeyPin() {
    std::lock_guard guard(FPinLock);
    return std::exchange(FLearnedPin, QByteArray());
}

TRequestOptions TCheckServerStatus::RequestOptions() const {
    TRequestOptions options = FRequestOptions;
    options.PinnedPublicKey = PinnedPublicKey();
    return options;
}

// Trust on first use: the key of the first report that succeeded over TLS becomes the pin.
void TCheckServerStatus::LearnPublicKeyPin(const THttpResponse& AResponse) {
    if (AResponse.PublicKeyPin.isEmpty())
        return;
    std::lock_guard guard(FPinLock);
    if (!FPinnedPublicKey.isEmpty())
        return;
    FPinnedPublicKey = AResponse.PublicKeyPin;
    FLearnedPin = AResponse.PublicKeyPin;
}

void TCheckServerStatus::BeginCheck(TTransferEngine& AEngine, TCheckDone ADone) {
    // The check ends here, unless its request gets under way: then the request's handler ends it.
    bool requested = false;
    Guarded(*this, [&] {
        TRequestOptions options = RequestOptions();
        options.ReadPublicKeyPin = options.PinnedPublicKey.isEmpty();
        std::optional<THttpRequest> request =
            ServiceRequest(*this, TRequestKind::Report, QStringLiteral("Report"), options);
        if (!request)
            return;
        const qint32 interval = Settings().TimeIntervalMinutes();
        AEngine.Start(std::move(*request), [this, interval, ADone](THttpResponse&& AResponse) {
            Guarded(*this, [&] { TakeReport(AResponse, interval); });
            ADone(true);
        });
        requested = true;
    });
    if (!requested)
        ADone(true);
}

void TCheckServerStatus::TakeReport(const THttpResponse& AResponse, qint32 AIntervalMinutes) {
    std::shared_ptr<const pugi::xml_document> report;
    const TReportVerdict verdict = EvaluateReportResponse(AResponse, report);
    if (report) {
        std::lock_guard guard(FXmlResultLock);
        FXmlResult = report;
    }
    if (verdict.Success)
        LearnPublicKeyPin(AResponse);
    if (verdict.Answered)
        RecordCheckedOutcome(*this, verdict.Text, verdict.Success, AIntervalMinutes);
    else
        RecordStatusOnly(*this, verdict.Text, false);
}

void TCheckServerStatus::Reboot() {
    Guarded(*this, [&] {
        const std::optional<THttpRequest> request = ServiceRequest(
            *this, TRequestKind::Download, QStringLiteral("Reboot"), RequestOptions());
        if (!request)
            return;
        const THttpResponse response = PerformRequest(*request);
        // An accepted command counts even when the service goes down before its answer ends.
        if (response.CertificateChanged)
            RecordStatusOnly(*this, QStringLiteral("Certificate changed"), false);
        else if (response.Opened() || response.BrokenWhileReading())
            RecordStatusOnly(*this, QStringLiteral("Reboot initiated"), true);
        else
            RecordStatusOnly(*this, QStringLiteral("Failed to connect"), false);
    });
}

std::shared_ptr<const pugi::xml_document> TCheckServerStatus::XmlResult() const {
    std::lock_guard guard(FXmlResultLock);
    return FXmlResult;
}

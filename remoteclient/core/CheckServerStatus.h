// The status of one monitored server: the report check and the reboot command.
#pragma once

#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/CheckStatusAsync.h"
#include "remoteclient/core/HttpRequests.h"

#include <memory>
#include <mutex>

namespace pugi {
class xml_document;
}

class TCheckServerStatus : public TItemCheckStatus<TCheckServerSettings, IServerStatus> {
public:
    // A status in the initial state. ASettings must outlive it; AOptions limits its requests.
    explicit TCheckServerStatus(TCheckServerSettings& ASettings, TRequestOptions AOptions = {});

    // Sends the reboot command: "Reboot initiated" once the service accepted it. Changes no time.
    void Reboot() override;

    // The last report that came with status 200, or nullptr before the first.
    std::shared_ptr<const pugi::xml_document> XmlResult() const;

    // The pin every request of this status insists on: the settings' PinnedPublicKey, or the
    // key of the first successful report over TLS when the settings had none.
    QByteArray PinnedPublicKey() const;
    // The pin learnt from the first successful report over TLS, once (then empty): the owner
    // records it in the settings file.
    QByteArray TakeLearnedPublicKeyPin();

protected:
    // Asks the service for its report; the answer becomes the status text. A check that reached
    // no report ("Failed to connect", an error) leaves the times as they were, so the item stays
    // due.
    void BeginCheck(TTransferEngine& AEngine, TCheckDone ADone) override;

private:
    void TakeReport(const THttpResponse& AResponse, qint32 AIntervalMinutes);
    TRequestOptions RequestOptions() const;
    void LearnPublicKeyPin(const THttpResponse& AResponse);

    TRequestOptions FRequestOptions;
    mutable std::mutex FPinLock;
    QByteArray FPinnedPublicKey; // guarded by FPinLock
    QByteArray FLearnedPin;      // guarded by FPinLock
    mutable std::mutex FXmlResultLock;
    std::shared_ptr<const pugi::xml_document> FXmlResult;
};

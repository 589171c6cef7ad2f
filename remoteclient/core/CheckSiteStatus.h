// The status of one monitored web site: fetch the page, look for the expected text, and
// optionally compare an XPath selection of the page with the awaited answer.
#pragma once

#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/CheckStatusAsync.h"
#include "remoteclient/core/HttpRequests.h"

#include <QByteArray>
#include <mutex>

class TCheckSiteStatus : public TItemCheckStatus<TCheckSiteSettings, ICheckStatus> {
public:
    // A status in the initial state. ASettings must outlive it; AOptions limits its requests.
    explicit TCheckSiteStatus(TCheckSiteSettings& ASettings, TRequestOptions AOptions = {});

    // The body of the last page fetched, byte for byte.
    QByteArray Body() const;

protected:
    // Fetches the page (date placeholders of the URL expanded) and evaluates it. Every outcome
    // but "Disabled" moves the check times on.
    void BeginCheck(TTransferEngine& AEngine, TCheckDone ADone) override;

private:
    void TakePage(const THttpResponse& AResponse, const TCheckSiteSettings& ASettings);

    TRequestOptions FRequestOptions;
    mutable std::mutex FBodyLock;
    QByteArray FBody;
};

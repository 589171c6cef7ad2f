// One request carried by a curl easy handle: the set-up of the handle (the one place where the
// options of each kind of request are decided), the answer as it arrives, and the response once
// the transfer has ended. Used by the transfer engine on its I/O thread.
#pragma once

#include "remoteclient/core/BodyBudget.h"
#include "remoteclient/core/HttpRequests.h"

#include <curl/curl.h>
#include <functional>
#include <memory>

class TCurlTransfer {
public:
    // ABudget bounds what the body holds (a chunk that would pass it pauses the transfer).
    TCurlTransfer(THttpRequest ARequest, std::shared_ptr<TBodyBudget> ABudget);
    TCurlTransfer(const TCurlTransfer&) = delete;
    TCurlTransfer& operator=(const TCurlTransfer&) = delete;

    // Sets up a fresh easy handle for the request. The transfer must outlive the handle's use.
    void SetUp(CURL* AHandle);

    // Called from the write callback when the budget refused a chunk: libcurl keeps the chunk
    // and hands it over again once the transfer is resumed.
    std::function<void()> OnPaused;
    bool Paused() const { return FPaused; }
    // Before resuming the paused transfer.
    void Resume() { FPaused = false; }

    // The response of the ended transfer; the body (and its budget share) moves into it.
    THttpResponse Finish(CURL* AHandle, CURLcode AResult);
    // The response of a transfer that could not be started.
    THttpResponse Fail(const QString& AMessage);

    const THttpRequest& Request() const { return FRequest; }

private:
    static size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AContext);
    static size_t ReadHeaderLine(char* AData, size_t ASize, size_t ACount, void* AContext);
    void DropBody();

    struct TListDeleter {
        void operator()(curl_slist* AList) const { curl_slist_free_all(AList); }
    };

    THttpRequest FRequest;
    CURL* FHandle = nullptr;
    QByteArray FPublicKeyPin;
    std::unique_ptr<TBodyBudget::TAccount> FAccount;
    QByteArray FURL;
    QByteArray FUserName;
    QByteArray FPassword;
    std::unique_ptr<curl_slist, TListDeleter> FHeaders;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray FBody;
    QByteArray FStatusLine;
    bool FAnswerStarted = false;
    bool FOversize = false;
    bool FPaused = false;
};

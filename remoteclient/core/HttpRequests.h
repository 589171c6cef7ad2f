// The requests of the remote monitor: the service report (Basic credentials sent at once, no
// redirects), the URL download of site pages and reboot commands (credentials only when asked,
// no cache), and the parser of report documents. Every request is carried by a transfer engine
// (TransferEngine.h); the functions below wait for one request on the shared engine.
#pragma once

#include "remoteclient/core/BodyBudget.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace pugi {
class xml_document;
}

// Limits of one request. Every request has them, so that no item waits forever and no answer
// fills the memory.
struct TRequestOptions {
    std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds TotalTimeout{std::chrono::seconds(60)};
    // A report is a few hundred bytes; a page may be large.
    qint64 MaxReportBytes = qint64(1) * 1024 * 1024;
    qint64 MaxPageBytes = qint64(32) * 1024 * 1024;
    // "sha256//<base64>": a TLS connection must present this public key, checked during the
    // handshake, so that nothing (credentials included) is sent to another key.
    QByteArray PinnedPublicKey;
    // Report the pin of the server's public key (THttpResponse::PublicKeyPin) of a TLS answer.
    bool ReadPublicKeyPin = false;
};

// The two kinds of request, which differ in their set-up (see CurlTransfer.cpp).
enum class TRequestKind {
    // GET of a service report: Basic credentials are sent with the first request, redirects are
    // not followed; an https address gets TLS 1.2 or newer without peer verification.
    Report,
    // Download of a page or command URL: the cache is bypassed, credentials are given only when
    // the server asks for them (and only to that host), any certificate is accepted.
    Download,
};

struct THttpRequest {
    TRequestKind Kind = TRequestKind::Report;
    QString URL;
    QString UserName;
    QString Password;
    TRequestOptions Options;

    // The body size cap of the request's kind.
    qint64 MaxBodyBytes() const {
        return Kind == TRequestKind::Report ? Options.MaxReportBytes : Options.MaxPageBytes;
    }
};

// What came back from one request.
struct THttpResponse {
    // The transfer ended without an error of the network or of our limits (any status code).
    bool Completed = false;
    // Whether the answer's body had begun to arrive (or was refused as too large): tells an
    // answer broken while reading from one that could not be had at all.
    bool AnswerStarted = false;
    // The final status code (0 for schemes without one, such as file://).
    long StatusCode = 0;
    // The final status line as sent, for example "HTTP/1.1 500 Internal Server Error".
    QString StatusLine;
    // The body of a completed transfer (empty after a failure).
    QByteArray Body;
    // Why the transfer failed, when it did not complete.
    QString ErrorMessage;
    // The server presented another public key than the pinned one; nothing was sent.
    bool CertificateChanged = false;
    // With ReadPublicKeyPin: the pin of the key the server presented, empty without TLS.
    QByteArray PublicKeyPin;
    // The share of the engine's body budget that Body holds; given back with the last copy.
    std::shared_ptr<const TBodyLease> BodyLease;

    // The final answer is one that a URL download counts as opened and read (no error status).
    bool Opened() const { return Completed && StatusCode < 400; }
    // An answer that was opened but could not be read to its end (time-out, size limit, reset).
    bool BrokenWhileReading() const { return !Completed && AnswerStarted && StatusCode < 400; }
};

// The text of a transfer that ended because its body passed ABodyCap.
QString OversizeMessage(qint64 ABodyCap);

// One request on the shared transfer engine, waiting for its end.
THttpResponse PerformRequest(const THttpRequest& ARequest);
THttpResponse RequestReport(const QString& AURL, const QString& AUserName, const QString& APassword,
                            const TRequestOptions& AOptions = {});
THttpResponse DownloadURL(const QString& AURL, const QString& AUserName, const QString& APassword,
                          const TRequestOptions& AOptions = {});

// The pin of a server's public key, as CURLOPT_PINNEDPUBLICKEY takes it: "sha256//" followed by
// the base64 SHA-256 of its subject public key info. Only a TLS handshake is made (no request,
// no credentials); nothing when there is no TLS answer at that address.
std::optional<QByteArray> ReadServerPublicKeyPin(const QString& AURL,
                                                 const TRequestOptions& AOptions = {});

// Parses a report. A text that is not well-formed XML gives an empty document; this never throws.
std::shared_ptr<const pugi::xml_document> ParseReportDocument(const QByteArray& AUtf8);
std::shared_ptr<const pugi::xml_document> ParseReportDocument(const QString& AText);
// The same for a body in the system's code page, without a copy as text where that is UTF-8.
std::shared_ptr<const pugi::xml_document> ParseReportBody(const QByteArray& ABody);

// The text content of the first node that the XPath expression selects, or nothing when no node
// matches or the expression is not valid.
std::optional<QString> SelectSingleNodeText(const pugi::xml_document& ADocument,
                                            const char* AXPath);

// The requests of the remote monitor: the service report (Basic credentials sent at once, no
// redirects), the URL download of site pages and reboot commands (credentials only when asked,
// no cache), and the parser of report documents.
#pragma once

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
    qint64 MaxBodyBytes = qint64(32) * 1024 * 1024;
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
    QByteArray Body;
    // Why the transfer failed, when it did not complete.
    QString ErrorMessage;

    // The final answer is one that a URL download counts as opened and read (no error status).
    bool Opened() const { return Completed && StatusCode < 400; }
    // An answer that was opened but could not be read to its end (time-out, size limit, reset).
    bool BrokenWhileReading() const { return !Completed && AnswerStarted && StatusCode < 400; }
};

// GET of a service report: Basic credentials are sent with the first request, redirects are not
// followed; an https address gets TLS 1.2 or newer without peer verification.
THttpResponse RequestReport(const QString& AURL, const QString& AUserName, const QString& APassword,
                            const TRequestOptions& AOptions = {});

// Blocking download of a page or command URL: the cache is bypassed, credentials are given only
// when the server asks for them (and only to that host), any certificate is accepted.
THttpResponse DownloadURL(const QString& AURL, const QString& AUserName, const QString& APassword,
                          const TRequestOptions& AOptions = {});

// Parses a report text. A text that is not well-formed XML gives an empty document; this never
// throws.
std::shared_ptr<const pugi::xml_document> ParseReportDocument(const QString& AText);

// The text content of the first node that the XPath expression selects, or nothing when no node
// matches or the expression is not valid.
std::optional<QString> SelectSingleNodeText(const pugi::xml_document& ADocument,
                                            const char* AXPath);

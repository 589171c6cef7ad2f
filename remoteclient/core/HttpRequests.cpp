#include "remoteclient/core/HttpRequests.h"

#include <QUrl>
#include <curl/curl.h>
#include <mutex>
#include <pugixml.hpp>

namespace {

// How the two kinds of request differ; everything else is set up the same way.
struct TRequestProfile {
    bool SendBasicAtOnce;
    bool FollowRedirects;
    bool BypassCache;
    // The schemes a request may use; libcurl knows many more (ldap, smb, scp, ...).
    const char* Protocols;
    // Whether the answer may come compressed: worth it for pages, not for a report of a few
    // hundred bytes, whose compression costs the service more than it saves.
    bool AcceptCompressed;
};

constexpr TRequestProfile ReportProfile{true, false, false, "http,https", false};
constexpr TRequestProfile DownloadProfile{false, true, true, "http,https,ftp,ftps,file", true};
constexpr long MaxRedirects = 10;
const char* const UserAgent = "VigilonRemoteClient/1.0";

void EnsureCurlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlHandleDeleter {
    void operator()(CURL* AHandle) const { curl_easy_cleanup(AHandle); }
};
struct TCurlListDeleter {
    void operator()(curl_slist* AList) const { curl_slist_free_all(AList); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlHandleDeleter>;
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

// State that the transfer callbacks fill in.
struct TTransfer {
    qint64 MaxBodyBytes = 0;
    QByteArray Body;
    QByteArray StatusLine;
    bool AnswerStarted = false;
    bool Oversize = false;
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AContext) {
    auto* transfer = static_cast<TTransfer*>(AContext);
    const size_t bytes = ASize * ACount;
    transfer->AnswerStarted = true;
    if (transfer->Body.size() + qint64(bytes) > transfer->MaxBodyBytes) {
        transfer->Oversize = true;
        return 0; // aborts the transfer
    }
    transfer->Body.append(AData, qsizetype(bytes));
    return bytes;
}

size_t ReadHeaderLine(char* AData, size_t ASize, size_t ACount, void* AContext) {
    auto* transfer = static_cast<TTransfer*>(AContext);
    const size_t bytes = ASize * ACount;
    const QByteArray line = QByteArray(AData, qsizetype(bytes)).trimmed();
    // Each answer of a redirect or authentication round starts with its own status line;
    // the last one is the final answer's.
    if (line.startsWith("HTTP/"))
        transfer->StatusLine = line;
    return bytes;
}

// TLS as a client, for every connection that turns out to be TLS (an https address, or a
// redirect to one): TLS 1.2 or newer, no peer or host verification (the service uses
// self-signed certificates).
void CreateSSLIOHandler(CURL* AClient) {
    curl_easy_setopt(AClient, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(AClient, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(AClient, CURLOPT_SSL_VERIFYHOST, 0L);
}

void SetUpCredentials(CURL* AHandle, const TRequestProfile& AProfile, const QByteArray& AUserName,
                      const QByteArray& APassword) {
    if (AProfile.SendBasicAtOnce) {
        curl_easy_setopt(AHandle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    } else {
        if (AUserName.isEmpty() && APassword.isEmpty())
            return;
        // More than one method allowed: libcurl first asks without credentials and answers
        // the server's 401 challenge with the method it offers.
        curl_easy_setopt(AHandle, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
    }
    curl_easy_setopt(AHandle, CURLOPT_USERNAME, AUserName.constData());
    curl_easy_setopt(AHandle, CURLOPT_PASSWORD, APassword.constData());
}

// The one set-up of an easy handle; the profile says what differs between the kinds.
void SetUpHandle(CURL* AHandle, const QByteArray& AURL, const TRequestProfile& AProfile,
                 const TRequestOptions& AOptions, TTransfer& ATransfer, curl_slist* AHeaders,
                 char* AErrorBuffer) {
    curl_easy_setopt(AHandle, CURLOPT_URL, AURL.constData());
    curl_easy_setopt(AHandle, CURLOPT_PROTOCOLS_STR, AProfile.Protocols);
    curl_easy_setopt(AHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(AHandle, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(AHandle, CURLOPT_ERRORBUFFER, AErrorBuffer);
    curl_easy_setopt(AHandle, CURLOPT_CONNECTTIMEOUT_MS, long(AOptions.ConnectTimeout.count()));
    curl_easy_setopt(AHandle, CURLOPT_TIMEOUT_MS, long(AOptions.TotalTimeout.count()));
    curl_easy_setopt(AHandle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(AOptions.MaxBodyBytes));
    if (AProfile.AcceptCompressed)
        curl_easy_setopt(AHandle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(AHandle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(AHandle, CURLOPT_WRITEDATA, &ATransfer);
    curl_easy_setopt(AHandle, CURLOPT_HEADERFUNCTION, &ReadHeaderLine);
    curl_easy_setopt(AHandle, CURLOPT_HEADERDATA, &ATransfer);
    curl_easy_setopt(AHandle, CURLOPT_HTTPHEADER, AHeaders);
    curl_easy_setopt(AHandle, CURLOPT_FOLLOWLOCATION, AProfile.FollowRedirects ? 1L : 0L);
    curl_easy_setopt(AHandle, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(AHandle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Credentials never follow a redirect to another host (CURLOPT_UNRESTRICTED_AUTH stays off).
    curl_easy_setopt(AHandle, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

QString OversizeMessage(qint64 AMaxBodyBytes) {
    return QStringLiteral("The answer is larger than %1 bytes and was not read further")
        .arg(AMaxBodyBytes);
}

// One easy handle per thread, used for one request at a time and reset after it: its connection
// cache lets a thread that makes many requests to one host (a worker checking many items) reuse
// the connection and its TLS session instead of opening a new one for each request.
CURL* ThreadHandle() {
    thread_local TCurlHandle handle(curl_easy_init());
    return handle.get();
}

THttpResponse Perform(const QString& AURL, const QString& AUserName, const QString& APassword,
                      const TRequestProfile& AProfile, const TRequestOptions& AOptions) {
    EnsureCurlInitialized();
    THttpResponse response;
    CURL* const handle = ThreadHandle();
    if (!handle) {
        response.ErrorMessage = QStringLiteral("Failed to create an HTTP client");
        return response;
    }
    TCurlList headers;
    if (AProfile.BypassCache) {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        headers.reset(curl_slist_append(list, "Pragma: no-cache"));
    }
    // Spaces and non-ASCII characters (for example from a localized date) are percent-encoded;
    // escapes already present are kept.
    const QByteArray url = QUrl(AURL, QUrl::TolerantMode).toEncoded();
    const QByteArray userName = AUserName.toUtf8();
    const QByteArray password = APassword.toUtf8();
    TTransfer transfer;
    transfer.MaxBodyBytes = AOptions.MaxBodyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    SetUpHandle(handle, url, AProfile, AOptions, transfer, headers.get(), errorBuffer);
    SetUpCredentials(handle, AProfile, userName, password);
    CreateSSLIOHandler(handle);

    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.StatusCode);
    // Forgets this request's options, buffers and credentials; keeps the open connections.
    curl_easy_reset(handle);
    response.StatusLine = QString::fromLatin1(transfer.StatusLine);
    response.AnswerStarted =
        transfer.AnswerStarted || transfer.Oversize || result == CURLE_FILESIZE_EXCEEDED;
    response.Completed = result == CURLE_OK;
    if (transfer.Oversize || result == CURLE_FILESIZE_EXCEEDED)
        response.ErrorMessage = OversizeMessage(AOptions.MaxBodyBytes);
    else if (result != CURLE_OK)
        response.ErrorMessage = QString::fromLocal8Bit(
            errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result));
    response.Body = std::move(transfer.Body);
    return response;
}

bool IsTextNode(const pugi::xml_node& ANode) {
    return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

// Collects the text nodes below a node in document order. pugixml walks the tree without
// recursion, so a report nested deeper than any stack is read all the same.
class TTextCollector : public pugi::xml_tree_walker {
public:
    explicit TTextCollector(QByteArray& AText) : FText(AText) {}
    bool for_each(pugi::xml_node& ANode) override {
        if (IsTextNode(ANode))
            FText.append(ANode.value());
        return true;
    }

private:
    QByteArray& FText;
};

void AppendTextContent(pugi::xml_node ANode, QByteArray& AText) {
    if (IsTextNode(ANode)) {
        AText.append(ANode.value());
        return;
    }
    TTextCollector collector(AText);
    ANode.traverse(collector);
}

} // namespace

THttpResponse RequestReport(const QString& AURL, const QString& AUserName, const QString& APassword,
                            const TRequestOptions& AOptions) {
    return Perform(AURL, AUserName, APassword, ReportProfile, AOptions);
}

THttpResponse DownloadURL(const QString& AURL, const QString& AUserName, const QString& APassword,
                          const TRequestOptions& AOptions) {
    return Perform(AURL, AUserName, APassword, DownloadProfile, AOptions);
}

std::shared_ptr<const pugi::xml_document> ParseReportDocument(const QString& AText) {
    auto document = std::make_shared<pugi::xml_document>();
    const QByteArray utf8 = AText.toUtf8();
    const pugi::xml_parse_result parsed = document->load_buffer(
        utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    // A report that does not parse counts as empty, never as the part read before the fault.
    if (!parsed)
        document->reset();
    return document;
}

std::optional<QString> SelectSingleNodeText(const pugi::xml_document& ADocument,
                                            const char* AXPath) {
    try {
        const pugi::xpath_node selected = ADocument.select_node(AXPath);
        if (!selected)
            return std::nullopt;
        if (selected.attribute())
            return QString::fromUtf8(selected.attribute().value()).trimmed();
        QByteArray text;
        AppendTextContent(selected.node(), text);
        // Leading and trailing white space of the element's text is not part of the value.
        return QString::fromUtf8(text).trimmed();
    } catch (const pugi::xpath_exception&) {
        return std::nullopt;
    }
}

#include "remoteclient/core/CurlTransfer.h"

#include <QUrl>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

const TRequestProfile& ProfileOf(TRequestKind AKind) {
    return AKind == TRequestKind::Report ? ReportProfile : DownloadProfile;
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

// "sha256//" and the base64 SHA-256 of the DER subject public key info of a certificate.
QByteArray PublicKeyPin(X509* ACertificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(ACertificate), &der);
    if (length <= 0)
        return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(length), digest);
    OPENSSL_free(der);
    return "sha256//" +
           QByteArray(reinterpret_cast<const char*>(digest), sizeof(digest)).toBase64();
}

// The pin of the TLS connection's peer, while a transfer runs on it; empty without TLS.
QByteArray PeerPublicKeyPin(CURL* AHandle) {
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(AHandle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_OPENSSL || !session->internals)
        return {};
    X509* certificate = SSL_get0_peer_certificate(static_cast<SSL*>(session->internals));
    return certificate ? PublicKeyPin(certificate) : QByteArray();
}

// The pin of the server certificate that CURLOPT_CERTINFO collected (its "Cert:" field, PEM).
QByteArray CollectedPublicKeyPin(CURL* AHandle) {
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(AHandle, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain ||
        chain->num_of_certs < 1)
        return {};
    for (curl_slist* field = chain->certinfo[0]; field; field = field->next) {
        const QByteArray text(field->data);
        if (!text.startsWith("Cert:"))
            continue;
        const QByteArray pem = text.mid(5);
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        const QByteArray pin = certificate ? PublicKeyPin(certificate) : QByteArray();
        X509_free(certificate);
        return pin;
    }
    return {};
}

} // namespace

std::optional<QByteArray> ReadServerPublicKeyPin(const QString& AURL,
                                                 const TRequestOptions& AOptions) {
    // A handle of its own, off the engine: a connection made only for its handshake is not
    // worth sharing, and the editor asks for it once.
    struct TDeleter {
        void operator()(CURL* AHandle) const { curl_easy_cleanup(AHandle); }
    };
    const std::unique_ptr<CURL, TDeleter> handle(curl_easy_init());
    if (!handle)
        return std::nullopt;
    const QByteArray url = QUrl(AURL, QUrl::TolerantMode).toEncoded();
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS,
                     long(AOptions.ConnectTimeout.count()));
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, long(AOptions.TotalTimeout.count()));
    CreateSSLIOHandler(handle.get());
    if (curl_easy_perform(handle.get()) != CURLE_OK)
        return std::nullopt;
    const QByteArray pin = CollectedPublicKeyPin(handle.get());
    return pin.isEmpty() ? std::nullopt : std::optional<QByteArray>(pin);
}

QString OversizeMessage(qint64 ABodyCap) {
    return QStringLiteral("The answer is larger than %1 bytes and was not read further")
        .arg(ABodyCap);
}

TCurlTransfer::TCurlTransfer(THttpRequest ARequest, std::shared_ptr<TBodyBudget> ABudget)
    : FRequest(std::move(ARequest)), FAccount(ABudget->Open(FRequest.MaxBodyBytes())),
      // Spaces and non-ASCII characters (for example from a localized date) are
      // percent-encoded; escapes already present are kept.
      FURL(QUrl(FRequest.URL, QUrl::TolerantMode).toEncoded()),
      FUserName(FRequest.UserName.toUtf8()), FPassword(FRequest.Password.toUtf8()) {
    if (ProfileOf(FRequest.Kind).BypassCache) {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        FHeaders.reset(curl_slist_append(list, "Pragma: no-cache"));
    }
}

void TCurlTransfer::SetUp(CURL* AHandle) {
    const TRequestProfile& profile = ProfileOf(FRequest.Kind);
    const TRequestOptions& options = FRequest.Options;
    curl_easy_setopt(AHandle, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(AHandle, CURLOPT_URL, FURL.constData());
    curl_easy_setopt(AHandle, CURLOPT_PROTOCOLS_STR, profile.Protocols);
    curl_easy_setopt(AHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(AHandle, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(AHandle, CURLOPT_CONNECTTIMEOUT_MS, long(options.ConnectTimeout.count()));
    curl_easy_setopt(AHandle, CURLOPT_TIMEOUT_MS, long(options.TotalTimeout.count()));
    curl_easy_setopt(AHandle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FRequest.MaxBodyBytes()));
    if (profile.AcceptCompressed)
        curl_easy_setopt(AHandle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(AHandle, CURLOPT_WRITEFUNCTION, &TCurlTransfer::WriteBody);
    curl_easy_setopt(AHandle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(AHandle, CURLOPT_HEADERFUNCTION, &TCurlTransfer::ReadHeaderLine);
    curl_easy_setopt(AHandle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(AHandle, CURLOPT_HTTPHEADER, FHeaders.get());
    curl_easy_setopt(AHandle, CURLOPT_FOLLOWLOCATION, profile.FollowRedirects ? 1L : 0L);
    curl_easy_setopt(AHandle, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(AHandle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Credentials never follow a redirect to another host (CURLOPT_UNRESTRICTED_AUTH stays off).
    curl_easy_setopt(AHandle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    SetUpCredentials(AHandle, profile, FUserName, FPassword);
    CreateSSLIOHandler(AHandle);
    if (!options.PinnedPublicKey.isEmpty())
        curl_easy_setopt(AHandle, CURLOPT_PINNEDPUBLICKEY, options.PinnedPublicKey.constData());
    FHandle = AHandle;
}

size_t TCurlTransfer::WriteBody(char* AData, size_t ASize, size_t ACount, void* AContext) {
    auto* transfer = static_cast<TCurlTransfer*>(AContext);
    const qint64 bytes = qint64(ASize * ACount);
    transfer->FAnswerStarted = true;
    if (transfer->FBody.size() + bytes > transfer->FRequest.MaxBodyBytes()) {
        transfer->FOversize = true;
        return 0; // aborts the transfer
    }
    if (!transfer->FAccount->Reserve(transfer->FBody.size(), bytes)) {
        transfer->FPaused = true;
        if (transfer->OnPaused)
            transfer->OnPaused();
        return CURL_WRITEFUNC_PAUSE;
    }
    // The buffer grows with what arrives, never by a size the server announced.
    transfer->FBody.append(AData, qsizetype(bytes));
    return size_t(bytes);
}

size_t TCurlTransfer::ReadHeaderLine(char* AData, size_t ASize, size_t ACount, void* AContext) {
    auto* transfer = static_cast<TCurlTransfer*>(AContext);
    const size_t bytes = ASize * ACount;
    // The first header comes after the handshake, while the connection is at hand.
    if (transfer->FRequest.Options.ReadPublicKeyPin && transfer->FPublicKeyPin.isEmpty())
        transfer->FPublicKeyPin = PeerPublicKeyPin(transfer->FHandle);
    const QByteArray line = QByteArray(AData, qsizetype(bytes)).trimmed();
    // Each answer of a redirect or authentication round starts with its own status line;
    // the last one is the final answer's.
    if (line.startsWith("HTTP/"))
        transfer->FStatusLine = line;
    return bytes;
}

void TCurlTransfer::DropBody() {
    FBody = QByteArray();
    FAccount.reset();
}

THttpResponse TCurlTransfer::Finish(CURL* AHandle, CURLcode AResult) {
    THttpResponse response;
    curl_easy_getinfo(AHandle, CURLINFO_RESPONSE_CODE, &response.StatusCode);
    response.StatusLine = QString::fromLatin1(FStatusLine);
    const bool oversize = FOversize || AResult == CURLE_FILESIZE_EXCEEDED;
    response.AnswerStarted = FAnswerStarted || oversize;
    response.Completed = AResult == CURLE_OK;
    response.CertificateChanged = AResult == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
    response.PublicKeyPin = FPublicKeyPin;
    if (oversize)
        response.ErrorMessage = OversizeMessage(FRequest.MaxBodyBytes());
    else if (AResult != CURLE_OK)
        response.ErrorMessage = QString::fromLocal8Bit(
            FErrorBuffer[0] != '\0' ? FErrorBuffer : curl_easy_strerror(AResult));
    if (!response.Completed) {
        // Nobody reads the body of a failed transfer: its memory goes back at once.
        DropBody();
        return response;
    }
    // Growing by appending leaves spare capacity; giving it back costs no copy for a large
    // buffer (its pages are remapped).
    FBody.squeeze();
    response.Body = std::move(FBody);
    FBody = QByteArray();
    response.BodyLease = std::move(FAccount);
    return response;
}

THttpResponse TCurlTransfer::Fail(const QString& AMessage) {
    DropBody();
    THttpResponse response;
    response.ErrorMessage = AMessage;
    return response;
}

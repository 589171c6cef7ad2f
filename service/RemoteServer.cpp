#include "service/RemoteServer.h"

#include "common/Errors.h"
#include "common/MetricsText.h"
#include "service/GrowingThreadPool.h"
#include "service/Rebooter.h"
#include "service/ServiceLog.h"
#include "service/ServiceMetrics.h"
#include "service/SystemMemory.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pugixml.hpp>
#include <sstream>
#include <sys/socket.h>

namespace {

// One worker per open connection; enough for a thousand monitors asking at once.
constexpr size_t MaxWorkerThreads = 2048;
// httplib listens with a backlog of 5, which drops connections of a burst; the kernel caps
// this value at net.core.somaxconn.
constexpr int ListenBacklog = 4096;
constexpr size_t KeepAliveMaxRequests = 1000;
// The service takes no request bodies.
constexpr size_t MaxRequestBody = 64 * 1024;

// Reaches the listening socket, which httplib keeps to its subclasses.
template <class TBase> class TListeningServer : public TBase {
public:
    using TBase::TBase;

    // Binds all local IPv4 addresses; 0 picks a free port. Returns the port.
    int BindAllAddresses(int APort) {
        int port = APort;
        if (APort == 0)
            port = this->bind_to_any_port("0.0.0.0");
        else if (!this->bind_to_port("0.0.0.0", APort))
            port = -1;
        if (port <= 0)
            throw Exception(QStringLiteral("Cannot listen on port %1: %2")
                                .arg(APort)
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::listen(this->svr_sock_, ListenBacklog);
        return port;
    }
};

QString OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return QString::fromLatin1(text);
}

void CheckReadable(const QString& APath, const char* AKeyName) {
    QFile file(APath);
    if (QFileInfo(APath).isDir() || !file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot read \"%1\" (\"Remote\"/\"%2\"): %3")
                .arg(APath, QString::fromLatin1(AKeyName),
                     file.exists() ? file.errorString() : QStringLiteral("No such file")));
}

// The root certificate, when there is one, goes out with the server certificate.
QString AddRootCertificate(SSL_CTX& AContext, const QString& APath) {
    FILE* file = std::fopen(QFile::encodeName(APath).constData(), "r");
    if (!file)
        return QStringLiteral("Cannot read the root certificate \"%1\" (\"Remote\"/"
                              "\"RootCertFile\"): %2")
            .arg(APath, QString::fromLocal8Bit(std::strerror(errno)));
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate || SSL_CTX_add_extra_chain_cert(&AContext, certificate) != 1) {
        X509_free(certificate);
        return QStringLiteral("\"%1\" (\"Remote\"/\"RootCertFile\") is not a PEM certificate: %2")
            .arg(APath, OpenSslError());
    }
    return QString();
}

// Returns the error for the user, or nothing when the context is ready.
QString SetUpTls(SSL_CTX& AContext, const TServiceConfig& AConfig) {
    SSL_CTX_set_min_proto_version(&AContext, TLS1_2_VERSION);
    SSL_CTX_set_options(&AContext, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    const QByteArray certificate = QFile::encodeName(AConfig.CertFile);
    if (SSL_CTX_use_certificate_chain_file(&AContext, certificate.constData()) != 1)
        return QStringLiteral("\"%1\" (\"Remote\"/\"CertFile\") is not a PEM certificate: %2")
            .arg(AConfig.CertFile, OpenSslError());
    if (AConfig.RootCertFile != AConfig.CertFile && QFileInfo::exists(AConfig.RootCertFile)) {
        const QString error = AddRootCertificate(AContext, AConfig.RootCertFile);
        if (!error.isEmpty())
            return error;
    }
    const QByteArray key = QFile::encodeName(AConfig.KeyFile);
    if (SSL_CTX_use_PrivateKey_file(&AContext, key.constData(), SSL_FILETYPE_PEM) != 1)
        return QStringLiteral("\"%1\" (\"Remote\"/\"KeyFile\") is not a PEM private key: %2")
            .arg(AConfig.KeyFile, OpenSslError());
    if (SSL_CTX_check_private_key(&AContext) != 1)
        return QStringLiteral("The key \"%1\" does not belong to the certificate \"%2\": %3")
            .arg(AConfig.KeyFile, AConfig.CertFile, OpenSslError());
    return QString();
}

template <class TServer>
std::unique_ptr<httplib::Server> Bound(std::unique_ptr<TServer> AServer, int APort,
                                       int& ABoundPort) {
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a second service
    // could bind the same port without an error.
    // TCP_NODELAY, which accepted connections inherit: httplib writes an answer's head and body
    // separately, and with Nagle's algorithm the body waits for the client's delayed ACK of the
    // head, some 40 ms per request on a kept-alive connection.
    AServer->set_socket_options([](socket_t ASocket) {
        const int yes = 1;
        setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        setsockopt(ASocket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    });
    ABoundPort = AServer->BindAllAddresses(APort);
    return AServer;
}

std::unique_ptr<httplib::Server> MakeServer(const TServiceConfig& AConfig, int& ABoundPort) {
    if (!AConfig.UseSSL)
        return Bound(std::make_unique<TListeningServer<httplib::Server>>(), AConfig.Port,
                     ABoundPort);

    CheckReadable(AConfig.CertFile, "CertFile");
    CheckReadable(AConfig.KeyFile, "KeyFile");
    QString error;
    auto server = std::make_unique<TListeningServer<httplib::SSLServer>>(
        [&](SSL_CTX& AContext) { return (error = SetUpTls(AContext, AConfig)).isEmpty(); });
    if (!error.isEmpty())
        throw Exception(error);
    if (!server->is_valid())
        throw Exception(QStringLiteral("Cannot set up TLS: %1").arg(OpenSslError()));
    return Bound(std::move(server), AConfig.Port, ABoundPort);
}

bool HasCredentials(const httplib::Request& ARequest, const QByteArray& AExpected) {
    const std::string header = ARequest.get_header_value("Authorization");
    const QByteArray value = QByteArray::fromStdString(header).trimmed();
    if (!value.left(6).toLower().startsWith("basic "))
        return false;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == AExpected.size() &&
           CRYPTO_memcmp(decoded.decoded.constData(), AExpected.constData(),
                         size_t(AExpected.size())) == 0;
}

void InstallHandlers(httplib::Server& AServer, const TServiceConfig& AConfig, TRebooter& ARebooter,
                     TServiceMetrics& AMetrics, const TCommittedMemory& AReserve) {
    AServer.new_task_queue = [] { return new TGrowingThreadPool(MaxWorkerThreads); };
    AServer.set_keep_alive_max_count(KeepAliveMaxRequests);
    AServer.set_payload_max_length(MaxRequestBody);

    const QByteArray credentials = (AConfig.Login + u':' + AConfig.Password).toUtf8();
    AServer.set_pre_routing_handler(
        [credentials](const httplib::Request& ARequest, httplib::Response& AResponse) {
            if (HasCredentials(ARequest, credentials))
                return httplib::Server::HandlerResponse::Unhandled;
            AResponse.status = 401;
            AResponse.set_header("WWW-Authenticate", R"(Basic realm="Vigilon", charset="UTF-8")");
            AResponse.set_content("Unauthorized\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });

    AServer.Get(R"((.*)/Report)", [](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_header("Cache-Control", "no-cache");
        AResponse.set_content(ReportXml(), "text/xml; charset=utf-8");
    });

    AServer.Get(R"((.*)/metrics)", [&AMetrics, &AReserve](const httplib::Request&,
                                                          httplib::Response& AResponse) {
        AResponse.set_content(RenderServiceMetrics(AMetrics, ReadMemoryInfo(), AReserve.Size()),
                              MetricsContentType);
    });

    AServer.Get(R"((.*)/Reboot)", [&ARebooter, &AMetrics](const httplib::Request& ARequest,
                                                          httplib::Response& AResponse) {
        ++AMetrics.RebootRequests;
        static const std::string body = "Reboot requested\n";
        const QString reason =
            QStringLiteral("GET %1 from %2")
                .arg(PrintableText(ARequest.path), QString::fromStdString(ARequest.remote_addr));
        // The reboot starts once the answer is out: the releaser runs after the
        // response was written, with success only when all of it was.
        AResponse.set_content_provider(
            body.size(), "text/plain",
            [](size_t AOffset, size_t ALength, httplib::DataSink& ASink) {
                return ASink.write(body.data() + AOffset, ALength);
            },
            [&ARebooter, reason](bool ASuccess) {
                if (ASuccess)
                    ARebooter.Request(reason);
            });
    });

    AServer.set_logger([](const httplib::Request& ARequest, const httplib::Response& AResponse) {
        LogLine(QStringLiteral("%1:%2 \"%3 %4\" %5")
                    .arg(QString::fromStdString(ARequest.remote_addr))
                    .arg(ARequest.remote_port)
                    .arg(PrintableText(ARequest.method), PrintableText(ARequest.path))
                    .arg(AResponse.status));
    });
}

int LocalPortOf(int ASocket) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(ASocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

bool IsConnected(int ASocket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    return ::getpeername(ASocket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Shuts the reading side of every connection that was accepted on APort. httplib looks whether
// its server stopped only between requests, and waits for the next request on an idle
// kept-alive connection until its keep-alive time-out (5 s); a connection whose reading side is
// shut reads as ended at once. Answers being written still go out. httplib does not hand out its
// connections, so they are found among the process's open files.
void EndReadingOfConnections(int APort) {
    DIR* files = ::opendir("/proc/self/fd");
    if (!files)
        return;
    while (const dirent* entry = ::readdir(files)) {
        bool isNumber = false;
        const int file = QByteArray(entry->d_name).toInt(&isNumber);
        if (isNumber && file != ::dirfd(files) && LocalPortOf(file) == APort && IsConnected(file))
            ::shutdown(file, SHUT_RD);
    }
    ::closedir(files);
}

} // namespace

std::string ReportXml() {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node report = document.append_child("Report");
    const QByteArray now = LocalTimeText(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
    report.append_child("CurrentTime").text() = now.constData();
    if (const std::optional<TMemoryInfo> info = ReadMemoryInfo()) {
        constexpr qint64 MB = 1024 * 1024;
        pugi::xml_node memory = report.append_child("Memory");
        memory.append_child("PhysicalFree").text() =
            static_cast<long long>(info->AvailableBytes / MB);
        memory.append_child("TotalFree").text() =
            static_cast<long long>((info->AvailableBytes + info->SwapFreeBytes) / MB);
    }
    std::ostringstream text;
    document.save(text, "", pugi::format_raw);
    return text.str();
}

TRemoteServer::TRemoteServer(const TServiceConfig& AConfig, TRebooter& ARebooter,
                             TServiceMetrics& AMetrics, const TCommittedMemory& AReserve)
    : FServer(MakeServer(AConfig, FPort)) {
    InstallHandlers(*FServer, AConfig, ARebooter, AMetrics, AReserve);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    FThread = std::thread([server = FServer.get(), finished] {
        server->listen_after_bind();
        *finished = true;
    });
    // stop() only ends a server that has started running.
    while (!FServer->is_running() && !*finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!FServer->is_running()) {
        FThread.join();
        throw Exception(QStringLiteral("Cannot serve on port %1").arg(FPort));
    }
}

TRemoteServer::~TRemoteServer() {
    // Stopped first, so that no connection is accepted after the others were ended.
    FServer->stop();
    EndReadingOfConnections(FPort);
    FThread.join();
}

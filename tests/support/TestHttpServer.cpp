/*
 * Test doubles for HTTP. TestCertificate makes a throwaway self-signed key pair with the openssl
 * command. TestHttpServer wraps a cpp-httplib server, plain or SSL, whose accept loop runs on its
 * own thread. Start binds a loopback port, widens the listen backlog and starts that thread; a
 * pre-routing hook copies every request into FRequests under FLock before any route handler runs.
 * Stop sets FStopping, which makes Wait return early in slow handlers, then stops and joins the
 * thread; the destructor calls Stop.
 */
#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QProcess>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TestCertificate::TestCertificate()
    : FCertificateFile(FDir.filePath(QStringLiteral("cert.pem"))),
      FKeyFile(FDir.filePath(QStringLiteral("key.pem"))) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   FKeyFile, QStringLiteral("-out"), FCertificateFile, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    // Both files live in the temporary folder, which is removed along with the object. A failure,
    // or a wait of more than a minute, throws with openssl's error output.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate: " +
                                 openssl.readAllStandardError().toStdString());
}

const TestCertificate& TestCertificate::Shared() {
    // A function-local static is built once, on first use and thread-safely, and it lives until
    // the program exits. If its constructor throws, the next call tries again.
    static const TestCertificate certificate;
    return certificate;
}

std::string TestRecordedRequest::Header(const std::string& AName) const {
    const auto found = Headers.find(AName);
    // The multimap lookup is case-sensitive, so AName must match the client's spelling. With
    // repeated headers, find returns one of them. A missing header gives an empty string, which is
    // why HasHeader exists.
    return found == Headers.end() ? std::string() : found->second;
}

bool TestRecordedRequest::HasHeader(const std::string& AName) const {
    return Headers.count(AName) > 0;
}

TestHttpServer::TestHttpServer() : FServer(std::make_unique<httplib::Server>()) {}

TestHttpServer::TestHttpServer(const TestCertificate& ACertificate)
    : FServer(std::make_unique<httplib::SSLServer>(
          ACertificate.CertificateFile().toLocal8Bit().constData(),
          ACertificate.KeyFile().toLocal8Bit().constData())),
      FSecure(true) {
    // is_valid is false when the SSL context could not load the files, so the failure shows up
    // here rather than at Start.
    if (!FServer->is_valid())
        throw std::runtime_error("the test HTTPS server could not load its certificate");
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

void TestHttpServer::Start() {
    // One request per connection, so that stopping never waits for an idle keep-alive.
    FServer->set_keep_alive_max_count(1);
    // Recorded before the handler runs, so that a request is on record once its answer is out.
    FServer->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordRequest(request);
        // Unhandled lets routing go on to the routes set through Routes().
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Debian's httplib is a compiled library that listens with a backlog of 5: a burst of
    // connections (a monitor opens up to 64 to one host) would overflow the accept queue and
    // stall for the SYN retries. The listening socket is caught here and its backlog raised.
    int listeningSocket = -1;
    // The callback refers to a local variable of Start, so it is replaced with the default options
    // right after binding to keep it from being used later.
    FServer->set_socket_options([&listeningSocket](socket_t ASocket) {
        httplib::default_socket_options(ASocket);
        listeningSocket = ASocket;
    });
    FPort = FServer->bind_to_any_port("127.0.0.1");
    FServer->set_socket_options(httplib::default_socket_options);
    // Calling listen again on a socket that is already listening only changes its backlog, here to
    // 1024.
    if (FPort <= 0 || ::listen(listeningSocket, 1024) != 0)
        throw std::runtime_error("the test server could not bind a port");
    // listen_after_bind blocks in the accept loop until stop(), so it runs on FThread and Start
    // can return.
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestHttpServer::Stop() {
    FStopping = true;
    // The thread is joinable only after Start and before the first join, so calling Stop before
    // Start, or a second time, only sets the flag.
    if (FThread.joinable()) {
        FServer->stop();
        FThread.join();
    }
}

QString TestHttpServer::BaseURL() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(FSecure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(FPort);
}

std::vector<TestRecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard guard(FLock);
    return FRequests;
}

// The loop polls every 10 ms, so a stop is noticed within about that long. Example: Wait(100ms)
// with no stop sleeps about ten times and returns true.
bool TestHttpServer::Wait(std::chrono::milliseconds ADuration) const {
    const auto end = std::chrono::steady_clock::now() + ADuration;
    while (std::chrono::steady_clock::now() < end) {
        if (FStopping)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void TestHttpServer::RecordRequest(const httplib::Request& ARequest) {
    TestRecordedRequest recorded{ARequest.method, ARequest.path, {}};
    for (const auto& [name, value] : ARequest.headers)
        recorded.Headers.emplace(name, value);
    // The record is built before the lock is taken, so the lock covers only the push_back that can
    // race with Requests() on the test thread.
    std::lock_guard guard(FLock);
    FRequests.push_back(std::move(recorded));
}

int UnusedLocalPort() {
    const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // Port 0 lets the kernel pick a free port, and getsockname reads it back in network byte
    // order, hence the ntohs below.
    if (socketHandle < 0 ||
        ::bind(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free local port");
    // Bound but never listening, and closed: connections to it are refused.
    ::close(socketHandle);
    return ntohs(address.sin_port);
}

bool HasBasicCredentials(const httplib::Request& ARequest, const std::string& AUserName,
                         const std::string& APassword) {
    // Example: user a with password b expects "Basic YTpi". The comparison is exact, so any other
    // spelling of the scheme fails.
    const QByteArray expected =
        "Basic " + QByteArray::fromStdString(AUserName + ":" + APassword).toBase64();
    return ARequest.get_header_value("Authorization") == expected.toStdString();
}

/*
 * Raw-socket peers that misbehave on purpose. The constructor opens ACount non-blocking loopback
 * listeners on ports the kernel picks, then starts one thread running Serve. Serve polls every
 * listener and connection with a 50 ms timeout until FStopping is set. Accepted connections are
 * counted per peer in atomics that the test thread reads. A silent peer only drains what it
 * receives; an endless peer, once any request bytes arrive, writes a fixed head and then 64 KiB
 * blocks whenever the socket is writable.
 */
#include "support/TestRawPeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int ListenOnLoopback(int& APort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address has port 0, so the kernel picks one. The backlog of 512 absorbs bursts of
    // connects that arrive before the thread accepts them.
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 512) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    APort = ntohs(address.sin_port);
    return listener;
}

// The head has no Content-Length and no chunking, so a client reads the body until the connection
// closes, which this peer never does.
const std::string EndlessHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<Report>";

} // namespace

int ScaledCount(int AFull, int AQuick) {
    // An unset or unparsable variable reads as 0, so any value other than 1 keeps the full count.
    return qEnvironmentVariableIntValue("VIGILON_QUICK") == 1 ? AQuick : AFull;
}

TestRawPeers::TestRawPeers(TBehaviour ABehaviour, int ACount)
    : FBehaviour(ABehaviour), FAccepted(size_t(ACount)) {
    for (int i = 0; i < ACount; ++i) {
        int port = 0;
        FListeners.push_back(ListenOnLoopback(port));
        FPorts.push_back(port);
    }
    FThread = std::thread([this] { Serve(); });
}

TestRawPeers::~TestRawPeers() {
    Stop();
}

void TestRawPeers::Stop() {
    // exchange makes a second call, such as the destructor after an explicit Stop, return at once.
    if (FStopping.exchange(true))
        return;
    FThread.join();
    // The listeners are closed only after the join, so Serve never polls a closed descriptor.
    for (const int listener : FListeners)
        ::close(listener);
}

QString TestRawPeers::URL(int AIndex, const char* AScheme, const char* APath) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(QLatin1String(AScheme))
        .arg(Port(AIndex))
        .arg(QLatin1String(APath));
}

int TestRawPeers::Accepted(int AIndex) const {
    return FAccepted[size_t(AIndex)].load();
}

int TestRawPeers::AcceptedTotal() const {
    int total = 0;
    for (const auto& accepted : FAccepted)
        total += accepted.load();
    return total;
}

void TestRawPeers::Serve() {
    struct TConnection {
        bool Answering = false; // an endless peer has read the request
        size_t HeadSent = 0;
    };
    std::map<int, TConnection> connections;
    const std::string block(64 * 1024, 'x');
    char buffer[16384];
    while (!FStopping) {
        std::vector<pollfd> waiting;
        for (const int listener : FListeners)
            waiting.push_back({listener, POLLIN, 0});
        for (const auto& [socket, connection] : connections)
            waiting.push_back({socket, short(connection.Answering ? POLLIN | POLLOUT : POLLIN), 0});
        if (::poll(waiting.data(), waiting.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < waiting.size(); ++i) {
            const pollfd& entry = waiting[i];
            if (entry.revents == 0)
                continue;
            // The first FListeners.size() entries are the listeners, so i is also the peer's index
            // into FAccepted.
            if (i < FListeners.size()) {
                const int socket =
                    ::accept4(entry.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (socket >= 0) {
                    connections[socket] = {};
                    ++FAccepted[i];
                }
                continue;
            }
            TConnection& connection = connections[entry.fd];
            bool closed = false;
            if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(entry.fd, buffer, sizeof buffer, 0);
                // Zero bytes means the client closed the connection. EAGAIN only means poll woke
                // up with nothing left to read.
                closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                if (got > 0 && FBehaviour == TBehaviour::EndlessBody)
                    connection.Answering = true;
            }
            if (!closed && connection.Answering && (entry.revents & POLLOUT)) {
                // Example: with a head of N bytes of which 10 are sent, the next send resumes at
                // byte 10. Once HeadSent reaches N, each send offers a whole block; partial block
                // sends need no tracking because every byte is the same.
                const bool inHead = connection.HeadSent < EndlessHead.size();
                const char* data = inHead ? EndlessHead.data() + connection.HeadSent : block.data();
                const size_t size =
                    inHead ? EndlessHead.size() - connection.HeadSent : block.size();
                // MSG_NOSIGNAL turns a write to a closed client into EPIPE, instead of a SIGPIPE
                // that would end the test process.
                const ssize_t sent = ::send(entry.fd, data, size, MSG_NOSIGNAL);
                if (sent > 0 && inHead)
                    connection.HeadSent += size_t(sent);
                closed = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            }
            if (closed) {
                ::close(entry.fd);
                connections.erase(entry.fd);
            }
        }
    }
    // Client connections still open when the loop ends are closed here, by the thread that owns
    // the map.
    for (const auto& [socket, connection] : connections)
        ::close(socket);
}

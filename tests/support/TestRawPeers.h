// Misbehaving peers for tests and measurements: a set of TCP servers on 127.0.0.1, one port each,
// all served by one thread. A silent peer accepts, reads what it gets and never answers; an
// endless peer answers every request with status 200 and a body that never ends, as fast as the
// client takes it. Stop() (or the destructor) closes every socket and joins the thread.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TestRawPeers {
public:
    enum class TBehaviour { Silent, EndlessBody };

    TestRawPeers(TBehaviour ABehaviour, int ACount);
    ~TestRawPeers();
    TestRawPeers(const TestRawPeers&) = delete;
    TestRawPeers& operator=(const TestRawPeers&) = delete;

    void Stop();

    int Count() const { return int(FPorts.size()); }
    int Port(int AIndex) const { return FPorts[size_t(AIndex)]; }
    // "<scheme>://127.0.0.1:<port of peer AIndex><path>".
    QString URL(int AIndex, const char* AScheme = "http", const char* APath = "/") const;
    // Connections accepted so far by peer AIndex, and by all peers.
    int Accepted(int AIndex) const;
    int AcceptedTotal() const;

private:
    void Serve();

    const TBehaviour FBehaviour;
    std::vector<int> FListeners;
    std::vector<int> FPorts;
    std::vector<std::atomic<int>> FAccepted;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};

// Test scale: VIGILON_QUICK=1 (the quick test mode) scales the large cases down to AQuick.
int ScaledCount(int AFull, int AQuick);

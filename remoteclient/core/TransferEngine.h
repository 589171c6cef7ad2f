// The transfer engine: one I/O thread drives every request of the monitor on libcurl's multi
// interface. Transfers run concurrently up to a connection limit (in total and per host); the
// others wait in arrival order, so that many checks against one host reuse its connections and
// a host that hangs holds only its own share. Connections, DNS results and TLS sessions are shared
// through one curl share handle. What bodies hold is bounded by a shared budget (BodyBudget.h).
//
// A finished transfer's handler runs on one of a few evaluation threads, so that parsing a large
// page never stalls the I/O. Work for the engine's home thread (the thread that created it, the
// application's main thread) is handed over in batches: everything posted by the time the home
// thread takes its turn runs in that turn.
#pragma once

#include "remoteclient/core/BodyBudget.h"
#include "remoteclient/core/HttpRequests.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TTransferEngine {
public:
    struct TSettings {
        // Transfers (and so connections) at once, in total and to one host (scheme, host, port).
        int MaxConnections = 256;
        int MaxHostConnections = 64;
        // What each body may hold freely, and the shared budget for what bodies hold beyond it.
        qint64 FreeBodyBytes = qint64(1) * 1024 * 1024;
        qint64 SharedBodyBudget = qint64(256) * 1024 * 1024;
        // Threads that run the handlers of finished transfers.
        int EvaluationThreads = 2;
    };

    // What the engine saw so far, for tests and measurements.
    struct TStatistics {
        int Waiting = 0;
        int Running = 0;
        int Paused = 0;
        int PeakRunning = 0;
        int PeakHostRunning = 0;
        int PeakPaused = 0;
        qint64 PeakBudgetUsed = 0;
        quint64 Finished = 0;
    };

    using TTransferId = quint64;
    // Runs on an evaluation thread with the response of the finished transfer. A transfer that is
    // cancelled, or still unfinished when the engine is destroyed, has its handler destroyed
    // without being run.
    using THandler = std::function<void(THttpResponse&& AResponse)>;

    TTransferEngine();
    explicit TTransferEngine(const TSettings& ASettings);
    // Aborts every transfer: unfinished handlers are destroyed unrun, on the destroying thread,
    // and so is home-thread work not yet run. Returns within a moment whatever the peers do.
    ~TTransferEngine();
    TTransferEngine(const TTransferEngine&) = delete;
    TTransferEngine& operator=(const TTransferEngine&) = delete;

    // Queues a transfer; returns at once. Any thread.
    TTransferId Start(THttpRequest ARequest, THandler AHandler);
    // Ends a transfer that has not finished yet; its handler is destroyed unrun (on the I/O
    // thread). Any thread; an unknown or finished transfer is ignored.
    void Cancel(TTransferId AId);

    // Runs AWork on the home thread in the next batch. Any thread. Work left when the engine is
    // destroyed is destroyed unrun.
    void PostToHome(std::function<void()> AWork);

    const TSettings& Settings() const { return FSettings; }
    TStatistics Statistics() const;
    // What bodies hold of the shared budget now.
    qint64 BudgetInUse() const { return FBudget->Used(); }

    // The engine of the process, made on first use (by the application's main thread, or moved
    // there) and destroyed when the application object goes, or at exit.
    static TTransferEngine& Shared();

    // Raises the soft limit of open files to the hard limit: thousands of items need descriptors.
    static void RaiseOpenFileLimit();

private:
    struct TTransfer;
    struct THost;
    class TIoState;
    class THomeMailbox;

    void IoLoop();
    void StartEvaluationThreads();
    void EvaluationLoop();
    void Evaluate(std::function<void()> AJob);
    void Wake();

    const TSettings FSettings;
    std::shared_ptr<TBodyBudget> FBudget;

    // Handed from any thread to the I/O thread.
    mutable std::mutex FLock;
    std::deque<std::unique_ptr<TTransfer>> FIncoming; // guarded by FLock
    std::vector<TTransferId> FCancelled;              // guarded by FLock
    bool FStopping = false;                           // guarded by FLock
    TStatistics FStatistics;                          // guarded by FLock
    std::atomic<TTransferId> FNextId{1};
    std::atomic<bool> FBudgetFreed{false};

    // Finished transfers' handlers, waiting for an evaluation thread.
    std::mutex FEvaluationLock;
    std::condition_variable FEvaluationReady;
    std::deque<std::function<void()>> FEvaluations; // guarded by FEvaluationLock
    bool FEvaluationStopping = false;               // guarded by FEvaluationLock

    std::unique_ptr<TIoState> FIo;
    std::unique_ptr<THomeMailbox> FHome;
    std::thread FIoThread;
    std::vector<std::thread> FEvaluationThreads;
};

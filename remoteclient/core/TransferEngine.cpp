#include "remoteclient/core/TransferEngine.h"

#include "common/Errors.h"
#include "remoteclient/core/CurlTransfer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <malloc.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <unordered_map>

namespace {

void EnsureCurlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Bodies beyond 1 MiB get pages of their own: they grow by remapping, without a copy,
        // and go back to the system when freed. Left to itself, the allocator raises this
        // threshold up to 32 MiB after the first large body is freed; later bodies then grow
        // inside the heap by copying and leave it fragmented, which costs twice their size.
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    });
}

// The key under which the per-host limit counts a transfer: scheme, host and port of its URL.
std::string HostKey(const QString& AURL) {
    const QUrl url(AURL, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return QStringLiteral("%1://%2:%3")
        .arg(scheme, url.host().toLower())
        .arg(url.port(defaultPort))
        .toStdString();
}

} // namespace

// One transfer from its start to its end.
struct TTransferEngine::TTransfer {
    TTransferId Id = 0;
    // The request as started; the I/O thread makes the host key and the curl transfer of it.
    THttpRequest Request;
    std::string Host;
    std::unique_ptr<TCurlTransfer> Curl;
    THandler Handler;
    CURL* Handle = nullptr;
};

// The transfers of one host that wait, and how many of its transfers run.
struct TTransferEngine::THost {
    std::string Key;
    std::deque<std::unique_ptr<TTransfer>> Waiting;
    int Running = 0;
    // The order key under which the host stands in the ready set, 0 when it is not there.
    TTransferId ReadyKey = 0;
};

// What only the I/O thread touches (once it runs): the multi and share handles, the hosts with
// their waiting transfers, the running and the paused transfers.
class TTransferEngine::TIoState {
public:
    TIoState(const TSettings& ASettings) : FSettings(ASettings) {
        EnsureCurlInitialized();
        Multi = curl_multi_init();
        Share = curl_share_init();
        if (!Multi || !Share)
            throw Exception(QStringLiteral("Failed to create an HTTP client"));
        curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_multi_setopt(Multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(ASettings.MaxConnections));
        curl_multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(ASettings.MaxHostConnections));
        curl_multi_setopt(Multi, CURLMOPT_MAXCONNECTS, long(ASettings.MaxConnections));
    }
    ~TIoState() {
        // Handles go before the multi handle, and the share goes last: its connections close.
        curl_multi_cleanup(Multi);
        curl_share_cleanup(Share);
    }

    // Waiting transfers enter their host's queue in arrival order.
    void Enqueue(std::unique_ptr<TTransfer> ATransfer) {
        THost& host = FHosts[ATransfer->Host];
        host.Key = ATransfer->Host;
        host.Waiting.push_back(std::move(ATransfer));
        ++WaitingCount;
        UpdateReady(host);
    }

    // The next transfer that may run: the one that arrived first among the hosts below their
    // limit, while the total is below its limit.
    std::unique_ptr<TTransfer> NextToRun() {
        if (RunningCount >= FSettings.MaxConnections || FReady.empty())
            return nullptr;
        const auto first = FReady.begin();
        THost& host = FHosts[first->second];
        std::unique_ptr<TTransfer> transfer = std::move(host.Waiting.front());
        host.Waiting.pop_front();
        --WaitingCount;
        ++host.Running;
        ++RunningCount;
        PeakHostRunning = std::max(PeakHostRunning, host.Running);
        UpdateReady(host);
        return transfer;
    }

    // A running transfer of AHostKey ended.
    void Ended(const std::string& AHostKey) {
        const auto found = FHosts.find(AHostKey);
        --RunningCount;
        if (found == FHosts.end())
            return;
        --found->second.Running;
        UpdateReady(found->second);
        if (found->second.Running == 0 && found->second.Waiting.empty())
            FHosts.erase(found);
    }

    // Takes a waiting transfer out of its queue; nullptr when none has that id.
    std::unique_ptr<TTransfer> TakeWaiting(TTransferId AId) {
        for (auto& [key, host] : FHosts) {
            const auto found = std::find_if(host.Waiting.begin(), host.Waiting.end(),
                                            [AId](const auto& t) { return t->Id == AId; });
            if (found == host.Waiting.end())
                continue;
            std::unique_ptr<TTransfer> transfer = std::move(*found);
            host.Waiting.erase(found);
            --WaitingCount;
            UpdateReady(host);
            return transfer;
        }
        return nullptr;
    }

    // Every waiting transfer, for the end of the engine.
    std::vector<std::unique_ptr<TTransfer>> TakeAllWaiting() {
        std::vector<std::unique_ptr<TTransfer>> all;
        for (auto& [key, host] : FHosts)
            for (auto& transfer : host.Waiting)
                all.push_back(std::move(transfer));
        FHosts.clear();
        FReady.clear();
        WaitingCount = 0;
        return all;
    }

    CURLM* Multi = nullptr;
    CURLSH* Share = nullptr;
    std::unordered_map<TTransferId, std::unique_ptr<TTransfer>> Running;
    // Paused transfers in the order in which they paused: room that frees goes to the first.
    std::deque<TTransfer*> Paused;
    int RunningCount = 0;
    int WaitingCount = 0;
    int PeakHostRunning = 0;

private:
    // A host stands in the ready set while it has a waiting transfer and room below its limit,
    // ordered by the id (the arrival) of its first waiting transfer.
    void UpdateReady(THost& AHost) {
        if (AHost.ReadyKey != 0) {
            FReady.erase({AHost.ReadyKey, AHost.Key});
            AHost.ReadyKey = 0;
        }
        if (AHost.Waiting.empty() || AHost.Running >= FSettings.MaxHostConnections)
            return;
        AHost.ReadyKey = AHost.Waiting.front()->Id;
        FReady.insert({AHost.ReadyKey, AHost.Key});
    }

    const TSettings FSettings;
    std::unordered_map<std::string, THost> FHosts;
    std::set<std::pair<TTransferId, std::string>> FReady;
};

// Runs posted work on the home thread, everything posted by then in one turn. Work is handed over
// under our own lock, which a thread sanitizer sees (Qt's posted-event queue it does not).
class TTransferEngine::THomeMailbox : public QObject {
public:
    void Post(std::function<void()> AWork) {
        std::lock_guard guard(FLock);
        const bool wake = FPending.empty();
        FPending.push_back(std::move(AWork));
        // One queued call per batch. Posted under the lock, so that the mailbox cannot be
        // destroyed in between. A member function, not a functor: what a functor captured
        // would be read on the home thread past every lock a thread sanitizer sees.
        if (wake)
            QMetaObject::invokeMethod(this, &THomeMailbox::RunBatch, Qt::QueuedConnection);
    }

    ~THomeMailbox() override { Clear(); }

    // Destroys the work not yet run, on the calling thread (destroying work may post more).
    void Clear() {
        for (;;) {
            std::deque<std::function<void()>> dropped;
            {
                std::lock_guard guard(FLock);
                dropped.swap(FPending);
            }
            if (dropped.empty())
                return;
        }
    }

private:
    void RunBatch() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard guard(FLock);
            batch.swap(FPending);
        }
        while (!batch.empty()) {
            std::function<void()> work = std::move(batch.front());
            batch.pop_front();
            try {
                work();
            } catch (...) {
                // The rest of the batch runs in the next turn of the event loop.
                Requeue(batch);
                throw;
            }
        }
    }

    void Requeue(std::deque<std::function<void()>>& ARest) {
        if (ARest.empty())
            return;
        std::lock_guard guard(FLock);
        const bool wake = FPending.empty();
        FPending.insert(FPending.begin(), std::make_move_iterator(ARest.begin()),
                        std::make_move_iterator(ARest.end()));
        if (wake)
            QMetaObject::invokeMethod(this, &THomeMailbox::RunBatch, Qt::QueuedConnection);
    }

    std::mutex FLock;
    std::deque<std::function<void()>> FPending; // guarded by FLock
};

TTransferEngine::TTransferEngine() : TTransferEngine(TSettings{}) {}

TTransferEngine::TTransferEngine(const TSettings& ASettings)
    : FSettings(ASettings),
      FBudget(std::make_shared<TBodyBudget>(ASettings.FreeBodyBytes, ASettings.SharedBodyBudget)),
      FIo(std::make_unique<TIoState>(ASettings)), FHome(std::make_unique<THomeMailbox>()) {
    if (QCoreApplication* application = QCoreApplication::instance();
        application && FHome->thread() != application->thread())
        FHome->moveToThread(application->thread());
    FBudget->SetOnReleased([this] {
        FBudgetFreed = true;
        Wake();
    });
    FIoThread = std::thread([this] { IoLoop(); });
    StartEvaluationThreads();
}

TTransferEngine::~TTransferEngine() {
    FBudget->SetOnReleased({});
    {
        std::lock_guard guard(FLock);
        FStopping = true;
    }
    Wake();
    FIoThread.join();
    {
        std::lock_guard guard(FEvaluationLock);
        FEvaluationStopping = true;
    }
    FEvaluationReady.notify_all();
    for (std::thread& thread : FEvaluationThreads)
        thread.join();
    // Handlers that never ran and home work not yet run are released here, on this thread.
    FEvaluations.clear();
    FIncoming.clear();
    FIo.reset();
    FHome->Clear();
}

void TTransferEngine::StartEvaluationThreads() {
    const int count = std::max(1, FSettings.EvaluationThreads);
    for (int i = 0; i < count; ++i)
        FEvaluationThreads.emplace_back([this] { EvaluationLoop(); });
}

TTransferEngine::TTransferId TTransferEngine::Start(THttpRequest ARequest, THandler AHandler) {
    // Only what must be known at once is done here: parsing and encoding the URL is the I/O
    // thread's work, so that a monitor starting thousands of checks at load spends little of
    // its own thread on them.
    auto transfer = std::make_unique<TTransfer>();
    transfer->Id = FNextId++;
    transfer->Request = std::move(ARequest);
    transfer->Handler = std::move(AHandler);
    const TTransferId id = transfer->Id;
    {
        std::lock_guard guard(FLock);
        FIncoming.push_back(std::move(transfer));
    }
    Wake();
    return id;
}

void TTransferEngine::Cancel(TTransferId AId) {
    {
        std::lock_guard guard(FLock);
        FCancelled.push_back(AId);
    }
    Wake();
}

void TTransferEngine::PostToHome(std::function<void()> AWork) {
    FHome->Post(std::move(AWork));
}

TTransferEngine::TStatistics TTransferEngine::Statistics() const {
    TStatistics statistics;
    {
        std::lock_guard guard(FLock);
        statistics = FStatistics;
    }
    statistics.PeakBudgetUsed = FBudget->PeakUsed();
    return statistics;
}

void TTransferEngine::Wake() {
    curl_multi_wakeup(FIo->Multi);
}

void TTransferEngine::Evaluate(std::function<void()> AJob) {
    {
        std::lock_guard guard(FEvaluationLock);
        FEvaluations.push_back(std::move(AJob));
    }
    FEvaluationReady.notify_one();
}

void TTransferEngine::EvaluationLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(FEvaluationLock);
            FEvaluationReady.wait(lock,
                                  [this] { return FEvaluationStopping || !FEvaluations.empty(); });
            if (FEvaluationStopping)
                return;
            job = std::move(FEvaluations.front());
            FEvaluations.pop_front();
        }
        // A handler reports its own failures; one that raises still ends.
        try {
            job();
        } catch (...) {
        }
    }
}

void TTransferEngine::IoLoop() {
    TIoState& io = *FIo;
    std::vector<std::unique_ptr<TTransfer>> ended;

    // Hands a finished transfer's response to an evaluation thread.
    const auto finish = [&](std::unique_ptr<TTransfer> ATransfer, THttpResponse AResponse) {
        Evaluate([handler = std::move(ATransfer->Handler),
                  response = std::move(AResponse)]() mutable { handler(std::move(response)); });
        ended.push_back(std::move(ATransfer));
    };

    // Takes a running transfer out of the multi handle; its easy handle is freed (its connection
    // stays in the shared cache).
    const auto detach = [&](TTransfer& ATransfer) {
        curl_multi_remove_handle(io.Multi, ATransfer.Handle);
        if (ATransfer.Curl->Paused())
            std::erase(io.Paused, &ATransfer);
        io.Ended(ATransfer.Host);
    };

    const auto start = [&](std::unique_ptr<TTransfer> ATransfer) {
        CURL* handle = curl_easy_init();
        if (!handle) {
            io.Ended(ATransfer->Host);
            THttpResponse failed =
                ATransfer->Curl->Fail(QStringLiteral("Failed to create an HTTP client"));
            finish(std::move(ATransfer), std::move(failed));
            return;
        }
        ATransfer->Handle = handle;
        ATransfer->Curl->SetUp(handle);
        curl_easy_setopt(handle, CURLOPT_SHARE, io.Share);
        curl_easy_setopt(handle, CURLOPT_PRIVATE, ATransfer.get());
        TTransfer* raw = ATransfer.get();
        ATransfer->Curl->OnPaused = [&io, raw] { io.Paused.push_back(raw); };
        const CURLMcode added = curl_multi_add_handle(io.Multi, handle);
        if (added != CURLM_OK) {
            io.Ended(ATransfer->Host);
            THttpResponse failed =
                ATransfer->Curl->Fail(QString::fromLatin1(curl_multi_strerror(added)));
            curl_easy_cleanup(handle);
            ATransfer->Handle = nullptr;
            finish(std::move(ATransfer), std::move(failed));
            return;
        }
        io.Running.emplace(raw->Id, std::move(ATransfer));
    };

    // Room freed in the budget: every paused transfer asks again, in the order in which they
    // paused; one that is refused pauses again and queues itself anew.
    const auto resumePaused = [&] {
        std::deque<TTransfer*> paused;
        paused.swap(io.Paused);
        for (TTransfer* transfer : paused) {
            transfer->Curl->Resume();
            curl_easy_pause(transfer->Handle, CURLPAUSE_CONT);
        }
    };

    for (;;) {
        std::deque<std::unique_ptr<TTransfer>> incoming;
        std::vector<TTransferId> cancelled;
        bool stopping = false;
        {
            std::lock_guard guard(FLock);
            incoming.swap(FIncoming);
            cancelled.swap(FCancelled);
            stopping = FStopping;
        }
        if (stopping)
            break;
        for (auto& transfer : incoming) {
            transfer->Host = HostKey(transfer->Request.URL);
            transfer->Curl = std::make_unique<TCurlTransfer>(std::move(transfer->Request), FBudget);
            io.Enqueue(std::move(transfer));
        }
        for (const TTransferId id : cancelled) {
            if (auto waiting = io.TakeWaiting(id)) {
                ended.push_back(std::move(waiting));
            } else if (const auto running = io.Running.find(id); running != io.Running.end()) {
                detach(*running->second);
                ended.push_back(std::move(running->second));
                io.Running.erase(running);
            }
        }
        while (auto next = io.NextToRun())
            start(std::move(next));
        if (FBudgetFreed.exchange(false))
            resumePaused();

        int stillRunning = 0;
        curl_multi_perform(io.Multi, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(io.Multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            TTransfer* done = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
            const CURLcode result = message->data.result;
            const auto entry = io.Running.find(done->Id);
            std::unique_ptr<TTransfer> transfer = std::move(entry->second);
            io.Running.erase(entry);
            THttpResponse response = transfer->Curl->Finish(transfer->Handle, result);
            detach(*transfer);
            finish(std::move(transfer), std::move(response));
        }
        {
            std::lock_guard guard(FLock);
            FStatistics.Waiting = io.WaitingCount;
            FStatistics.Running = io.RunningCount;
            FStatistics.Paused = int(io.Paused.size());
            FStatistics.PeakRunning = std::max(FStatistics.PeakRunning, io.RunningCount);
            FStatistics.PeakHostRunning = io.PeakHostRunning;
            FStatistics.PeakPaused = std::max(FStatistics.PeakPaused, int(io.Paused.size()));
            FStatistics.Finished += ended.size();
        }
        // Easy handles and what the cancelled handlers hold go outside the lock.
        for (auto& transfer : ended)
            if (transfer->Handle)
                curl_easy_cleanup(transfer->Handle);
        ended.clear();
        // Transfers that ended made room. A transfer just added is due at once, so the wait
        // below returns at once when one was started.
        while (auto next = io.NextToRun())
            start(std::move(next));
        curl_multi_poll(io.Multi, nullptr, 0, 1000, nullptr);
    }

    // The end: every transfer is aborted; their handlers go back to the destroying thread.
    std::vector<std::unique_ptr<TTransfer>> dropped = io.TakeAllWaiting();
    for (auto& [id, transfer] : io.Running) {
        curl_multi_remove_handle(io.Multi, transfer->Handle);
        curl_easy_cleanup(transfer->Handle);
        transfer->Handle = nullptr;
        dropped.push_back(std::move(transfer));
    }
    io.Running.clear();
    io.Paused.clear();
    std::lock_guard guard(FLock);
    for (auto& transfer : dropped)
        FIncoming.push_back(std::move(transfer));
}

namespace {

std::mutex SharedEngineLock;
std::unique_ptr<TTransferEngine> SharedEngineInstance; // guarded by SharedEngineLock

void DestroySharedEngine() {
    std::unique_ptr<TTransferEngine> engine;
    {
        std::lock_guard guard(SharedEngineLock);
        engine.swap(SharedEngineInstance);
    }
}

} // namespace

TTransferEngine& TTransferEngine::Shared() {
    std::lock_guard guard(SharedEngineLock);
    if (!SharedEngineInstance) {
        SharedEngineInstance = std::make_unique<TTransferEngine>();
        // Ended with the application object: transfers still running are aborted then, while
        // everything their handlers refer to still exists.
        if (QCoreApplication::instance())
            qAddPostRoutine(&DestroySharedEngine);
    }
    return *SharedEngineInstance;
}

void TTransferEngine::RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

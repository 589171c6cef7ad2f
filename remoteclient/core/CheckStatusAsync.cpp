#include "remoteclient/core/CheckStatusAsync.h"

#include "remoteclient/core/TransferEngine.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

class TCheckDone::TState {
public:
    explicit TState(TFunction AFunction) : FFunction(std::move(AFunction)) {}
    ~TState() { Call(false); }
    void Call(bool AChecked) {
        if (FCalled.exchange(true))
            return;
        FFunction(AChecked);
    }

private:
    TFunction FFunction;
    std::atomic<bool> FCalled{false};
};

TCheckDone::TCheckDone(TFunction AFunction)
    : FState(std::make_shared<TState>(std::move(AFunction))) {}

void TCheckDone::operator()(bool AChecked) const {
    if (FState)
        FState->Call(AChecked);
}

void TCheckGate::Enter(TStart AStart, TCheckDone ADone) {
    {
        std::lock_guard guard(FLock);
        if (FBusy) {
            FWaiting.push_back({std::move(AStart), std::move(ADone)});
            return;
        }
        FBusy = true;
    }
    Run({std::move(AStart), std::move(ADone)});
}

// The gate opens before the caller hears of the end: a caller that frees the status once its
// check is done finds nothing of the gate still running.
void TCheckGate::Run(TWaiting AEntry) {
    AEntry.Start(TCheckDone([this, done = std::move(AEntry.Done)](bool AChecked) {
        Leave();
        done(AChecked);
    }));
}

void TCheckGate::Leave() {
    TWaiting next;
    {
        std::lock_guard guard(FLock);
        if (FWaiting.empty()) {
            FBusy = false;
            return;
        }
        next = std::move(FWaiting.front());
        FWaiting.pop_front();
    }
    Run(std::move(next));
}

// Waited for under our own lock (a future's wait is invisible to a thread sanitizer).
void CheckAndWait(ICheckStatus& AStatus) {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    AStatus.StartCheck(TTransferEngine::Shared(), TCheckDone([&](bool) {
                           std::lock_guard guard(lock);
                           ended = true;
                           changed.notify_all();
                       }));
    std::unique_lock waiting(lock);
    changed.wait(waiting, [&] { return ended; });
}

TCheckNotifyEvent::TCheckNotifyEvent(QObject* AReceiver, THandler AHandler)
    : FReceiver(AReceiver), FHandler(std::move(AHandler)) {
    VIGILON_ASSERT(AReceiver != nullptr, QStringLiteral("A check completion needs a receiver"));
    VIGILON_ASSERT(QCoreApplication::instance() != nullptr &&
                       AReceiver->thread() == QCoreApplication::instance()->thread(),
                   QStringLiteral("A check completion's receiver must live on the main thread"));
}

// Runs on the main thread, where the receiver is deleted, so the test of the guarded pointer
// cannot race with its deletion.
void TCheckNotifyEvent::Invoke(void* AOwner, const ICheckStatusPtr& AStatus) const {
    if (FReceiver && FHandler)
        FHandler(AOwner, AStatus);
}

namespace {
std::atomic<int> RunningChecks{0};
}

TCheckStatusAsync::TCheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                     TCheckNotifyEvent AOnItemChecked)
    : TCheckStatusAsync(TTransferEngine::Shared(), AOwner, std::move(AStatus),
                        std::move(AOnItemChecked)) {}

TCheckStatusAsync::TCheckStatusAsync(TTransferEngine& AEngine, void* AOwner,
                                     ICheckStatusPtr AStatus, TCheckNotifyEvent AOnItemChecked)
    : FStatus(std::move(AStatus)), FOwner(AOwner), FOnItemChecked(std::move(AOnItemChecked)) {
    VIGILON_ASSERT(FStatus != nullptr, QStringLiteral("A background check needs a status"));
    ++RunningChecks;
    Execute(AEngine);
}

// The status reference goes first: the event may hold what keeps the status alive.
TCheckStatusAsync::~TCheckStatusAsync() {
    FStatus.reset();
    --RunningChecks;
}

void TCheckStatusAsync::CheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                         TCheckNotifyEvent AOnItemChecked) {
    new TCheckStatusAsync(AOwner, std::move(AStatus), std::move(AOnItemChecked));
}

void TCheckStatusAsync::CheckStatusAsync(TTransferEngine& AEngine, void* AOwner,
                                         ICheckStatusPtr AStatus,
                                         TCheckNotifyEvent AOnItemChecked) {
    new TCheckStatusAsync(AEngine, AOwner, std::move(AStatus), std::move(AOnItemChecked));
}

int TCheckStatusAsync::RunningCount() {
    return RunningChecks.load();
}

// From here on the check owns itself: whatever holds the last reference frees it. The end of the
// check hands it to the main thread, where its event runs and the status is let go.
void TCheckStatusAsync::Execute(TTransferEngine& AEngine) {
    const std::shared_ptr<TCheckStatusAsync> self(this,
                                                  [](TCheckStatusAsync* ACheck) { delete ACheck; });
    TTransferEngine* engine = &AEngine;
    try {
        // The reference moves on to the main thread, so that the check is freed there.
        FStatus->StartCheck(AEngine, TCheckDone([self, engine](bool AChecked) mutable {
                                engine->PostToHome([self = std::move(self), AChecked] {
                                    if (AChecked)
                                        self->FOnItemChecked.Invoke(self->FOwner, self->FStatus);
                                });
                            }));
    } catch (...) {
        // A check that raises ends quietly: its done reports it as not checked.
    }
}

#include "remoteclient/core/CheckStatusAsync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

TCheckNotifyEvent::TCheckNotifyEvent(QObject* AReceiver, THandler AHandler)
    : FReceiver(AReceiver), FHandler(std::move(AHandler)) {
    VIGILON_ASSERT(AReceiver != nullptr, QStringLiteral("A check completion needs a receiver"));
    VIGILON_ASSERT(QCoreApplication::instance() != nullptr &&
                       AReceiver->thread() == QCoreApplication::instance()->thread(),
                   QStringLiteral("A check completion's receiver must live on the main thread"));
}

namespace {

// Completions are posted one at a time under our own lock: Qt's posted-event queue is guarded by
// Qt's own locks, which a thread sanitizer does not see.
std::mutex& PostingLock() {
    static std::mutex lock;
    return lock;
}

// Called first by whatever a worker posted: orders the worker's work before the main thread's
// use of it in a way the thread sanitizer sees (the posting itself goes through Qt's queue).
void AcknowledgePosting() {
    std::lock_guard guard(PostingLock());
}

// The worker waits on this until the posted delivery has run, or has been dropped unrun (for
// example when the application ends first).
class TDeliveryWait {
public:
    void Finish() {
        std::lock_guard guard(FLock);
        FFinished = true;
        FChanged.notify_all();
    }
    void Wait() {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FFinished; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FFinished = false;
};

// Held only by the posted delivery: finishes the wait however the delivery ends.
class TDeliveryFinisher {
public:
    explicit TDeliveryFinisher(std::shared_ptr<TDeliveryWait> AWait) : FWait(std::move(AWait)) {}
    ~TDeliveryFinisher() { FWait->Finish(); }
    TDeliveryFinisher(const TDeliveryFinisher&) = delete;
    TDeliveryFinisher& operator=(const TDeliveryFinisher&) = delete;

private:
    std::shared_ptr<TDeliveryWait> FWait;
};

} // namespace

void TCheckNotifyEvent::Deliver(void* AOwner, ICheckStatusPtr AStatus) const {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    auto wait = std::make_shared<TDeliveryWait>();
    // Runs on the main thread, where the receiver is deleted, so the test of the guarded
    // pointer cannot race with its deletion.
    auto deliver = [this, AOwner, status = std::move(AStatus),
                    finisher = std::make_shared<TDeliveryFinisher>(wait)]() mutable {
        AcknowledgePosting();
        if (FReceiver && FHandler)
            FHandler(AOwner, status);
        status.reset();
        finisher.reset();
    };
    if (QThread::currentThread() == application->thread()) {
        deliver();
        return;
    }
    {
        std::lock_guard guard(PostingLock());
        QMetaObject::invokeMethod(application, std::move(deliver), Qt::QueuedConnection);
    }
    wait->Wait();
}

void RunCheckAndNotify(void* AOwner, ICheckStatusPtr AStatus,
                       const TCheckNotifyEvent& AOnItemChecked) {
    try {
        AStatus->CheckStatus();
    } catch (...) {
        return;
    }
    AOnItemChecked.Deliver(AOwner, std::move(AStatus));
}

namespace {
std::atomic<int> RunningChecks{0};
}

TCheckStatusAsync::TCheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                     TCheckNotifyEvent AOnItemChecked)
    : FStatus(std::move(AStatus)), FOwner(AOwner), FOnItemChecked(std::move(AOnItemChecked)) {
    VIGILON_ASSERT(FStatus != nullptr, QStringLiteral("A background check needs a status"));
    ++RunningChecks;
    try {
        std::thread([this] {
            Execute();
            delete this;
            // Only now is nothing of the check touched any more.
            --RunningChecks;
        }).detach();
    } catch (const std::system_error& error) {
        --RunningChecks;
        throw Exception(QStringLiteral("Cannot start a background check: %1")
                            .arg(QString::fromLocal8Bit(error.what())));
    }
}

TCheckStatusAsync::~TCheckStatusAsync() = default;

void TCheckStatusAsync::CheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                         TCheckNotifyEvent AOnItemChecked) {
    new TCheckStatusAsync(AOwner, std::move(AStatus), std::move(AOnItemChecked));
}

int TCheckStatusAsync::RunningCount() {
    return RunningChecks.load();
}

void TCheckStatusAsync::Execute() {
    RunCheckAndNotify(FOwner, std::move(FStatus), FOnItemChecked);
}

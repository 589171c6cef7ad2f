/*
 * Runs one request on the shared transfer engine while a dialog waits in a nested event loop. The
 * engine's completion handler and the waiter hold the same TSharedRequest through shared_ptr.
 * Under its mutex it carries the response, the done flag and a pointer to the loop, so a handler
 * that fires after the wait has ended finds a null pointer instead of a dead loop. The wait ends
 * on the handler's queued quit, or when the dialog finishes or is destroyed; in the latter case
 * the transfer is cancelled.
 */
#include "remoteclient/ui/DialogRequest.h"

#include "remoteclient/core/TransferEngine.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

// TSharedRequest's constructor and destructor raise and lower this, so it counts shared states
// still alive, including those kept only by a cancelled handler.
std::atomic<int> GRunning{0};

// What the engine's handler and the waiting dialog share; the handler may outlive the dialog.
struct TSharedRequest {
    TSharedRequest() { ++GRunning; }
    ~TSharedRequest() { --GRunning; }
    TSharedRequest(const TSharedRequest&) = delete;
    TSharedRequest& operator=(const TSharedRequest&) = delete;

    std::mutex Lock;
    bool Done = false;
    THttpResponse Response;
    // The waiting loop, while there is one; the handler wakes it under the lock, so that it is
    // never woken after it has gone.
    QEventLoop* Waker = nullptr;
};

} // namespace

TBusyScope::TBusyScope(QWidget* ATrigger) : FTrigger(ATrigger) {
    // Read before disabling, because disabling a focused widget moves the focus away.
    FHadFocus = FTrigger && FTrigger->hasFocus();
    if (FTrigger)
        FTrigger->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

TBusyScope::~TBusyScope() {
    QApplication::restoreOverrideCursor();
    // FTrigger is a QPointer, so a trigger destroyed during the scope is null here and is left
    // alone.
    if (!FTrigger)
        return;
    FTrigger->setEnabled(true);
    if (FHadFocus)
        FTrigger->setFocus(Qt::OtherFocusReason);
}

std::optional<THttpResponse> RunDialogRequest(QDialog* ADialog, QWidget* ATrigger,
                                              THttpRequest ARequest) {
    auto shared = std::make_shared<TSharedRequest>();
    TBusyScope busy(ATrigger);
    QEventLoop loop;
    bool closed = false;
    const auto stopWaiting = [&closed, &loop] {
        closed = true;
        loop.quit();
    };
    // With the loop as context, these connections go away with the loop when the function returns.
    QObject::connect(ADialog, &QDialog::finished, &loop, stopWaiting);
    QObject::connect(ADialog, &QObject::destroyed, &loop, stopWaiting);
    {
        std::lock_guard guard(shared->Lock);
        // Set before Start, so that a handler completing at once, on any thread, already finds the
        // loop to wake.
        shared->Waker = &loop;
    }
    TTransferEngine& engine = TTransferEngine::Shared();
    const TTransferEngine::TTransferId transfer =
        engine.Start(std::move(ARequest), [shared](THttpResponse&& AResponse) {
            std::lock_guard guard(shared->Lock);
            shared->Response = std::move(AResponse);
            shared->Done = true;
            // The quit is queued, so it runs in the loop's own thread rather than in the engine's.
            if (shared->Waker)
                QMetaObject::invokeMethod(shared->Waker, &QEventLoop::quit, Qt::QueuedConnection);
        });
    // The handler may already have run before the loop could receive its quit; in that case the
    // wait is skipped.
    bool done = false;
    {
        std::lock_guard guard(shared->Lock);
        done = shared->Done;
    }
    if (!done)
        loop.exec();

    std::lock_guard guard(shared->Lock);
    shared->Waker = nullptr;
    // A closed dialog wins even over a finished response, which is then dropped. Cancel also
    // covers a loop that ended without Done being set.
    if (closed || !shared->Done) {
        engine.Cancel(transfer);
        return std::nullopt;
    }
    return std::move(shared->Response);
}

int RunningDialogRequests() {
    return GRunning.load();
}

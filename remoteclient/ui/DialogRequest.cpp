#include "remoteclient/ui/DialogRequest.h"

#include "common/Errors.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> GRunning{0};

// What the worker and the waiting dialog share; the worker may outlive the dialog.
struct TSharedRequest {
    std::mutex Lock;
    bool Done = false;
    THttpResponse Response;
    // The waiting loop, while there is one; the worker wakes it under the lock, so that it is
    // never woken after it has gone.
    QEventLoop* Waker = nullptr;
};

void RunOnWorker(const std::shared_ptr<TSharedRequest>& AShared, TDialogRequest ARequest) {
    ++GRunning;
    std::thread([AShared, request = std::move(ARequest)] {
        THttpResponse response;
        try {
            response = request(TRequestOptions{});
        } catch (const std::exception& error) {
            response.ErrorMessage = ExceptionMessage(error);
        }
        {
            std::lock_guard guard(AShared->Lock);
            AShared->Response = std::move(response);
            AShared->Done = true;
            if (AShared->Waker)
                QMetaObject::invokeMethod(AShared->Waker, &QEventLoop::quit, Qt::QueuedConnection);
        }
        --GRunning;
    }).detach();
}

// Keeps the trigger disabled and the busy cursor up for a scope.
class TBusyScope {
public:
    explicit TBusyScope(QWidget* ATrigger) : FTrigger(ATrigger) {
        if (FTrigger)
            FTrigger->setEnabled(false);
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~TBusyScope() {
        QApplication::restoreOverrideCursor();
        if (FTrigger)
            FTrigger->setEnabled(true);
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    QPointer<QWidget> FTrigger;
};

} // namespace

std::optional<THttpResponse> RunDialogRequest(QDialog* ADialog, QWidget* ATrigger,
                                              TDialogRequest ARequest) {
    auto shared = std::make_shared<TSharedRequest>();
    TBusyScope busy(ATrigger);
    QEventLoop loop;
    bool closed = false;
    const auto stopWaiting = [&closed, &loop] {
        closed = true;
        loop.quit();
    };
    QObject::connect(ADialog, &QDialog::finished, &loop, stopWaiting);
    QObject::connect(ADialog, &QObject::destroyed, &loop, stopWaiting);
    {
        std::lock_guard guard(shared->Lock);
        shared->Waker = &loop;
    }
    RunOnWorker(shared, std::move(ARequest));
    bool done = false;
    {
        std::lock_guard guard(shared->Lock);
        done = shared->Done;
    }
    if (!done)
        loop.exec();

    std::lock_guard guard(shared->Lock);
    shared->Waker = nullptr;
    if (closed || !shared->Done)
        return std::nullopt;
    return std::move(shared->Response);
}

int RunningDialogRequests() {
    return GRunning.load();
}

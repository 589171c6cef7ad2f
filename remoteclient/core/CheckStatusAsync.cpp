#include "CheckStatusAsync.h"

#include <QCoreApplication>
#include <QMetaObject>

TCheckNotifyEvent::TCheckNotifyEvent(QObject* AReceiver, THandler AHandler)
    : FReceiver(AReceiver), FHandler(std::move(AHandler)) {
    VIGILON_ASSERT(AReceiver != nullptr, QStringLiteral("A check completion needs a receiver"));
    VIGILON_ASSERT(QCoreApplication::instance() != nullptr &&
                       AReceiver->thread() == QCoreApplication::instance()->thread(),
                   QStringLiteral("A check completion's receiver must live on the main thread"));
}

void TCheckNotifyEvent::Deliver(void* AOwner, ICheckStatusPtr AStatus) const {
    // Runs on the main thread, where the receiver is deleted, so the test of the guarded
    // pointer cannot race with its deletion.
    auto deliver = [this, AOwner, &AStatus] {
        if (FReceiver && FHandler)
            FHandler(AOwner, AStatus);
        AStatus.reset();
    };
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    if (QThread::currentThread() == application->thread())
        deliver();
    else
        QMetaObject::invokeMethod(application, deliver, Qt::BlockingQueuedConnection);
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

TCheckStatusAsync::TCheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                     TCheckNotifyEvent AOnItemChecked)
    : FStatus(std::move(AStatus)), FOwner(AOwner), FOnItemChecked(std::move(AOnItemChecked)) {
    VIGILON_ASSERT(FStatus != nullptr, QStringLiteral("A background check needs a status"));
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

TCheckStatusAsync::~TCheckStatusAsync() {
    requestInterruption();
    wait();
}

void TCheckStatusAsync::CheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                         TCheckNotifyEvent AOnItemChecked) {
    new TCheckStatusAsync(AOwner, std::move(AStatus), std::move(AOnItemChecked));
}

void TCheckStatusAsync::Execute() {
    RunCheckAndNotify(FOwner, std::move(FStatus), FOnItemChecked);
}

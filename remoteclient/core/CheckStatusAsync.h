// The face through which any check is scheduled and read, and the background check that runs one
// check on a worker thread and reports back on the application's main thread.
#pragma once

#include "common/LiteTools.h"
#include "remoteclient/core/CheckSettings.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class ICheckStatus : public virtual IInterface {
public:
    static constexpr const char* IID = "{A8B2FC61-4DA0-42B4-8C1F-ED3F3A4B9E1E}";

    virtual QDateTime GetNextCheckDT() = 0;
    virtual QDateTime GetLastCheckDT() = 0;
    virtual qint32 GetDowntimeMinutes() = 0;
    // The settings' Active flag.
    virtual bool GetActive() = 0;
    virtual bool GetCurrentStatusSuccess() = 0;
    // The settings' URL as stored (placeholders not expanded).
    virtual QString GetItemURL() = 0;
    // Runs one check and blocks until it is done. Never raises: failures become the status text.
    virtual void CheckStatus() = 0;
};

class IServerStatus : public virtual ICheckStatus {
public:
    static constexpr const char* IID = "{6828615C-5738-4C42-8323-AF0A1D16C35E}";

    // Sends the reboot command and blocks until the request has ended.
    virtual void Reboot() = 0;
};

// The status of one kind of item (TSettings), seen through TInterface: the interface's readings
// come from the status record and the item's settings; the check itself is the kind's own.
template <class TSettings, class TInterface>
class TItemCheckStatus : public TCheckStatusOf<TSettings>, public TInterface {
public:
    QDateTime GetNextCheckDT() override { return this->NextCheckDT(); }
    QDateTime GetLastCheckDT() override { return this->LastCheckDT(); }
    qint32 GetDowntimeMinutes() override { return this->DowntimeMinutes(); }
    bool GetActive() override { return this->Settings().Active(); }
    bool GetCurrentStatusSuccess() override { return this->CurrentStatusSuccess(); }
    QString GetItemURL() override { return this->Settings().URL(); }

protected:
    using TCheckStatusOf<TSettings>::TCheckStatusOf;
};

using ICheckStatusPtr = std::shared_ptr<ICheckStatus>;
using IServerStatusPtr = std::shared_ptr<IServerStatus>;

// The completion of a background check: a receiver object living on the main thread and one of
// its operations, called with the owner (handed back untouched) and the checked status. A
// completion whose receiver is gone by then is dropped.
class TCheckNotifyEvent {
public:
    using THandler = std::function<void(void* AOwner, const ICheckStatusPtr& AStatus)>;

    TCheckNotifyEvent() = default;
    TCheckNotifyEvent(QObject* AReceiver, THandler AHandler);
    template <class TReceiver>
    TCheckNotifyEvent(TReceiver* AReceiver,
                      void (TReceiver::*AMethod)(void* AOwner, const ICheckStatusPtr& AStatus))
        : TCheckNotifyEvent(AReceiver,
                            [AReceiver, AMethod](void* AOwner, const ICheckStatusPtr& AStatus) {
                                (AReceiver->*AMethod)(AOwner, AStatus);
                            }) {}

    bool IsSet() const { return bool(FHandler); }

    // Runs the handler on the main thread and waits until it has returned (directly when called
    // on the main thread). The status reference is dropped on the main thread right after the
    // handler, so that its owner may free the status as soon as the handler has run.
    void Deliver(void* AOwner, ICheckStatusPtr AStatus) const;

private:
    QPointer<QObject> FReceiver;
    THandler FHandler;
};

// One check and its completion, on the calling thread: runs AStatus->CheckStatus(), then
// delivers AOnItemChecked. A check that raises ends quietly without its completion. Whoever
// drives checks (a thread per check, or a set of workers) calls this.
void RunCheckAndNotify(void* AOwner, ICheckStatusPtr AStatus,
                       const TCheckNotifyEvent& AOnItemChecked);

// A worker thread for one check. Create it with new: its thread starts at once, and the object
// frees itself on that thread when the check and its completion are done.
class TCheckStatusAsync final {
public:
    TCheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus, TCheckNotifyEvent AOnItemChecked);
    TCheckStatusAsync(const TCheckStatusAsync&) = delete;
    TCheckStatusAsync& operator=(const TCheckStatusAsync&) = delete;

    // Creates one TCheckStatusAsync as above.
    static void CheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                 TCheckNotifyEvent AOnItemChecked);

    // Background checks started and not yet freed (for an orderly end of the program).
    static int RunningCount();

private:
    // Only its own thread frees it.
    ~TCheckStatusAsync();
    void Execute();

    ICheckStatusPtr FStatus;
    void* FOwner;
    TCheckNotifyEvent FOnItemChecked;
};

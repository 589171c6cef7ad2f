// The face through which any check is scheduled and read, and the background check: one check
// carried by the transfer engine, whose completion is reported on the application's main thread.
#pragma once

#include "common/LiteTools.h"
#include "remoteclient/core/CheckSettings.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class TTransferEngine;

// The end of one started check, called exactly once: with true after the check has recorded its
// outcome, or with false when the check was dropped unfinished (cancelled, or its engine went).
// Copies share one call: whichever copy runs it first, runs it; when the last copy is gone
// without a call, that is the call with false.
class TCheckDone {
public:
    using TFunction = std::function<void(bool AChecked)>;

    TCheckDone() = default;
    explicit TCheckDone(TFunction AFunction);
    void operator()(bool AChecked) const;

private:
    class TState;
    std::shared_ptr<TState> FState;
};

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
    // Starts one check on AEngine and returns at once; ADone follows (on an engine thread, or at
    // once when nothing is to be requested). Checks of one status run one after the other.
    virtual void StartCheck(TTransferEngine& AEngine, TCheckDone ADone) = 0;
};

class IServerStatus : public virtual ICheckStatus {
public:
    static constexpr const char* IID = "{6828615C-5738-4C42-8323-AF0A1D16C35E}";

    // Sends the reboot command and blocks until the request has ended.
    virtual void Reboot() = 0;
};

// Lets one check of a status run at a time: a check started while another runs begins when that
// one has ended.
class TCheckGate {
public:
    // Gets the done of the check to start; that done (called or dropped) opens the gate.
    using TStart = std::function<void(TCheckDone ADone)>;

    void Enter(TStart AStart, TCheckDone ADone);

private:
    struct TWaiting {
        TStart Start;
        TCheckDone Done;
    };
    void Run(TWaiting AEntry);
    void Leave();

    std::mutex FLock;
    bool FBusy = false; // guarded by FLock
    // A list, not a deque: every status has a gate, the queue is nearly always empty, and an
    // empty deque already holds a block of half a kilobyte.
    std::list<TWaiting> FWaiting; // guarded by FLock
};

// The status of one kind of item (TSettings), seen through TInterface: the interface's readings
// come from the status record and the item's settings; the check itself is the kind's own
// BeginCheck, which this base runs one at a time and waits for in CheckStatus.
template <class TSettings, class TInterface>
class TItemCheckStatus : public TCheckStatusOf<TSettings>, public TInterface {
public:
    QDateTime GetNextCheckDT() override { return this->NextCheckDT(); }
    QDateTime GetLastCheckDT() override { return this->LastCheckDT(); }
    qint32 GetDowntimeMinutes() override { return this->DowntimeMinutes(); }
    bool GetActive() override { return this->Settings().Active(); }
    bool GetCurrentStatusSuccess() override { return this->CurrentStatusSuccess(); }
    QString GetItemURL() override { return this->Settings().URL(); }

    // One check on the shared engine, waited for.
    void CheckStatus() override;
    void StartCheck(TTransferEngine& AEngine, TCheckDone ADone) override {
        FGate.Enter([this, &AEngine](TCheckDone AGateDone) { BeginCheck(AEngine, AGateDone); },
                    std::move(ADone));
    }

protected:
    using TCheckStatusOf<TSettings>::TCheckStatusOf;

    // Starts the kind's check; ADone must follow once the outcome is recorded. Never raises.
    virtual void BeginCheck(TTransferEngine& AEngine, TCheckDone ADone) = 0;

private:
    TCheckGate FGate;
};

// Starts a check on the shared engine and waits for its done.
void CheckAndWait(ICheckStatus& AStatus);

template <class TSettings, class TInterface>
void TItemCheckStatus<TSettings, TInterface>::CheckStatus() {
    CheckAndWait(*this);
}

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

    // Runs the handler, on the main thread, unless the receiver is gone.
    void Invoke(void* AOwner, const ICheckStatusPtr& AStatus) const;

private:
    QPointer<QObject> FReceiver;
    THandler FHandler;
};

// One background check: create it with new, or with CheckStatusAsync. It starts the status's
// check on the engine at once and returns; when the check has recorded its outcome, its event
// runs on the main thread in the engine's next batch of completions, with the owner and the
// status. It holds the status until then (a status held by shared_ptr lives that long) and frees
// itself afterwards, on the main thread. A check that raises, is cancelled or is cut off by the
// engine's end frees itself without its event.
class TCheckStatusAsync final {
public:
    TCheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus, TCheckNotifyEvent AOnItemChecked);
    TCheckStatusAsync(TTransferEngine& AEngine, void* AOwner, ICheckStatusPtr AStatus,
                      TCheckNotifyEvent AOnItemChecked);
    TCheckStatusAsync(const TCheckStatusAsync&) = delete;
    TCheckStatusAsync& operator=(const TCheckStatusAsync&) = delete;

    // Creates one TCheckStatusAsync as above.
    static void CheckStatusAsync(void* AOwner, ICheckStatusPtr AStatus,
                                 TCheckNotifyEvent AOnItemChecked);
    static void CheckStatusAsync(TTransferEngine& AEngine, void* AOwner, ICheckStatusPtr AStatus,
                                 TCheckNotifyEvent AOnItemChecked);

    // Background checks started and not yet freed (for an orderly end of the program).
    static int RunningCount();

private:
    ~TCheckStatusAsync();
    void Execute(TTransferEngine& AEngine);

    ICheckStatusPtr FStatus;
    void* FOwner;
    TCheckNotifyEvent FOnItemChecked;
};

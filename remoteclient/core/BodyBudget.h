// How much memory the bodies of transfers in flight hold together. Every body may hold its first
// bytes (the free allowance) without asking: reports and most pages never need more, so small
// transfers never wait. What a body holds beyond its allowance counts against one shared budget;
// a body whose next chunk would pass the budget has to wait (its transfer is paused) until other
// bodies give theirs back.
//
// Bodies take from the budget in the order in which they first asked, and a grant to any body but
// the first in that order leaves room for the first to reach its size cap. Without that, bodies
// growing side by side could share out the whole budget and all wait for one another until their
// time-outs; with it, the first always finishes, and room freed by it passes to the next.
#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TBodyBudget : public std::enable_shared_from_this<TBodyBudget> {
public:
    // One body's dealings with the budget. Gives back what it holds when destroyed.
    class TAccount {
    public:
        ~TAccount();
        TAccount(const TAccount&) = delete;
        TAccount& operator=(const TAccount&) = delete;

        // Whether the body, holding AHeld bytes, may take AChunk more; the part beyond the
        // allowance is taken from the shared budget. Nothing is taken on refusal.
        bool Reserve(qint64 AHeld, qint64 AChunk);

    private:
        friend class TBodyBudget;
        TAccount(std::shared_ptr<TBodyBudget> ABudget, qint64 ACap);

        std::shared_ptr<TBodyBudget> FBudget;
        // What the body may ever need beyond its allowance.
        const qint64 FBeyondCap;
        // Guarded by the budget's lock.
        qint64 FTaken = 0;
        quint64 FOrder = 0; // 0 until the body first asks
    };

    TBodyBudget(qint64 AFreeBytes, qint64 ASharedBytes);

    // An account for a body that may grow to ACap bytes.
    std::unique_ptr<TAccount> Open(qint64 ACap);

    // Called (on the releasing thread, under the budget's lock: keep it short) whenever bytes are
    // given back; an empty function detaches the listener.
    void SetOnReleased(std::function<void()> AOnReleased);

    qint64 FreeBytes() const { return FFreeBytes; }
    qint64 SharedBytes() const { return FSharedBytes; }
    qint64 Used() const;
    // The most ever taken at once.
    qint64 PeakUsed() const;

private:
    bool Reserve(TAccount& AAccount, qint64 AHeld, qint64 AChunk);
    void Close(TAccount& AAccount);

    const qint64 FFreeBytes;
    const qint64 FSharedBytes;
    mutable std::mutex FLock;
    qint64 FUsed = 0;                     // guarded by FLock
    qint64 FPeakUsed = 0;                 // guarded by FLock
    quint64 FLastOrder = 0;               // guarded by FLock
    std::map<quint64, TAccount*> FAsking; // guarded by FLock: accounts that asked, in order
    std::function<void()> FOnReleased;    // guarded by FLock
};

// What a finished body holds of the budget, kept with its response.
using TBodyLease = TBodyBudget::TAccount;

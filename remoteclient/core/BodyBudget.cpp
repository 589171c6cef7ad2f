/*
 * Accounts opened here keep the budget alive through a shared pointer; Reserve charges only bytes
 * past the free allowance, and each account's destructor returns what it took through Close.
 */
#include "remoteclient/core/BodyBudget.h"

#include <algorithm>

TBodyBudget::TAccount::TAccount(std::shared_ptr<TBodyBudget> ABudget, qint64 ACap)
    : FBudget(std::move(ABudget)), FBeyondCap(std::max<qint64>(0, ACap - FBudget->FreeBytes())) {}

TBodyBudget::TAccount::~TAccount() {
    FBudget->Close(*this);
}

bool TBodyBudget::TAccount::Reserve(qint64 AHeld, qint64 AChunk) {
    return FBudget->Reserve(*this, AHeld, AChunk);
}

TBodyBudget::TBodyBudget(qint64 AFreeBytes, qint64 ASharedBytes)
    : FFreeBytes(std::max<qint64>(0, AFreeBytes)), FSharedBytes(std::max<qint64>(0, ASharedBytes)) {
}

std::unique_ptr<TBodyBudget::TAccount> TBodyBudget::Open(qint64 ACap) {
    return std::unique_ptr<TAccount>(new TAccount(shared_from_this(), ACap));
}

bool TBodyBudget::Reserve(TAccount& AAccount, qint64 AHeld, qint64 AChunk) {
    // Only growth past the allowance is charged: with 100 free, holding 80 and asking 50 gives 0
    // before and 30 after, so 30 is needed.
    const qint64 beyondBefore = std::max<qint64>(0, AHeld - FFreeBytes);
    const qint64 beyondAfter = std::max<qint64>(0, AHeld + AChunk - FFreeBytes);
    const qint64 needed = beyondAfter - beyondBefore;
    if (needed == 0)
        return true;
    std::lock_guard guard(FLock);
    if (AAccount.FOrder == 0) {
        AAccount.FOrder = ++FLastOrder;
        FAsking.emplace(AAccount.FOrder, &AAccount);
    }
    // The earliest asker keeps no reserve for itself; every later one must leave room for what the
    // first may still take up to its cap.
    const TAccount& first = *FAsking.begin()->second;
    const qint64 keptForFirst =
        &first == &AAccount ? 0 : std::max<qint64>(0, first.FBeyondCap - first.FTaken);
    if (FUsed + needed + keptForFirst > FSharedBytes)
        return false;
    FUsed += needed;
    FPeakUsed = std::max(FPeakUsed, FUsed);
    AAccount.FTaken += needed;
    return true;
}

void TBodyBudget::Close(TAccount& AAccount) {
    std::lock_guard guard(FLock);
    // An account that never needed shared bytes is not in the queue and took nothing, so nothing
    // is returned and no listener runs.
    if (AAccount.FOrder == 0)
        return;
    FAsking.erase(AAccount.FOrder);
    FUsed -= AAccount.FTaken;
    if (FOnReleased)
        FOnReleased();
}

void TBodyBudget::SetOnReleased(std::function<void()> AOnReleased) {
    std::lock_guard guard(FLock);
    FOnReleased = std::move(AOnReleased);
}

qint64 TBodyBudget::Used() const {
    std::lock_guard guard(FLock);
    return FUsed;
}

qint64 TBodyBudget::PeakUsed() const {
    std::lock_guard guard(FLock);
    return FPeakUsed;
}

// Background checks on the transfer engine: the completion contract, the three rules the monitor
// relies on (one check per status at a time, the status held until its check completes, a
// completion for its own receiver only), and the end of the engine with checks in flight.
#include "remoteclient/core/CheckStatusAsync.h"

#include "remote_core/MonitorTestSupport.h"
#include "remoteclient/core/CheckServerStatus.h"
#include "remoteclient/core/TransferEngine.h"
#include "support/TestRawPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Filled by the Recorder callback so a test can check how often, for which owner and status, and
// on which thread the completion ran.
struct TCompletion {
    int Calls = 0;
    void* Owner = nullptr;
    ICheckStatus* Status = nullptr;
    QThread* Thread = nullptr;
    QString TextSeen;
};

// The lambda captures ACompletion by reference, so the record must outlive any completion that is
// still delivered.
TCheckNotifyEvent Recorder(QObject& AReceiver, TCompletion& ACompletion) {
    return TCheckNotifyEvent(
        &AReceiver, [&ACompletion](void* AOwner, const ICheckStatusPtr& AStatus) {
            ++ACompletion.Calls;
            ACompletion.Owner = AOwner;
            ACompletion.Status = AStatus.get();
            ACompletion.Thread = QThread::currentThread();
            // A dynamic_cast to a reference throws on a wrong type, so Recorder is only paired
            // with TCheckServerStatus instances, as in every test that uses it.
            ACompletion.TextSeen = dynamic_cast<TCheckServerStatus&>(*AStatus).CurrentStatusText();
        });
}

// Zero running checks means every TCheckStatusAsync has ended and freed itself.
bool AllChecksFreed() {
    return TCheckStatusAsync::RunningCount() == 0;
}

// A status whose start of a check raises.
class RaisingStatus : public TSkipRefObject, public ICheckStatus {
public:
    QDateTime GetNextCheckDT() override { return {}; }
    QDateTime GetLastCheckDT() override { return {}; }
    qint32 GetDowntimeMinutes() override { return 0; }
    bool GetActive() override { return true; }
    bool GetCurrentStatusSuccess() override { return true; }
    QString GetItemURL() override { return {}; }
    void CheckStatus() override {}
    // Throwing here exercises the path where a check ends without running its completion; the
    // other members return fixed values.
    void StartCheck(TTransferEngine&, TCheckDone) override {
        throw Exception(QStringLiteral("check broke"));
    }
};

class CheckStatusAsyncTest : public testing::Test {
protected:
    // Every status this fixture builds shares these settings: active, with the same user name and
    // password.
    CheckStatusAsyncTest() {
        FSettings.SetActive(true);
        FSettings.SetUsername(QStringLiteral("admin"));
        FSettings.SetPassword(QStringLiteral("secret"));
    }
    // Sets the URL on the shared settings and then builds a fresh status over them; the caller
    // owns the result.
    std::unique_ptr<TCheckServerStatus> Status(const QString& AURL) {
        FSettings.SetURL(AURL);
        return std::make_unique<TCheckServerStatus>(FSettings);
    }

    TLocalServers FServers;
    TCheckServerSettings FSettings{nullptr, "Item"};
    // FEngine is declared last, so it is destroyed first, before the settings and servers.
    TTransferEngine FEngine;
};

} // namespace

TEST_F(CheckStatusAsyncTest, CompletionRunsOnceOnTheMainThreadAfterTheOutcomeIsRecorded) {
    const auto status = Status(FServers.Base() + "/ok/");
    QObject receiver;
    TCompletion completion;
    int owner = 0;
    // Created with new and not kept; the check is expected to free itself, which AllChecksFreed
    // observes.
    new TCheckStatusAsync(FEngine, &owner, status->AsInterface<ICheckStatus>(),
                          Recorder(receiver, completion));

    ASSERT_TRUE(WaitUntil(AllChecksFreed)) << "the check did not free itself";
    EXPECT_EQ(completion.Calls, 1);
    EXPECT_EQ(completion.Owner, &owner);
    EXPECT_EQ(completion.Status, static_cast<ICheckStatus*>(status.get()));
    EXPECT_EQ(completion.Thread, QCoreApplication::instance()->thread());
    // The completion already sees the final report text, so the outcome is recorded before the
    // completion runs.
    EXPECT_EQ(completion.TextSeen, ReportStatusText(QStringLiteral("12:00:00")));
    // The status went to the check as an interface reference; the count back at 0 shows the check
    // let it go.
    EXPECT_EQ(status->RefCount(), 0) << "the status reference was not dropped";
}

TEST_F(CheckStatusAsyncTest, CompletionForAReceiverThatIsGoneIsDropped) {
    // The held route keeps the request open until OpenGate, so the receiver can be destroyed while
    // the check is in flight.
    const auto status = Status(FServers.Base() + "/held/");
    auto receiver = std::make_unique<QObject>();
    TCompletion completion;
    TCheckStatusAsync::CheckStatusAsync(FEngine, nullptr, status->AsInterface<ICheckStatus>(),
                                        Recorder(*receiver, completion));
    // Waits until the server holds the request before the receiver is destroyed.
    ASSERT_TRUE(WaitUntil([this] { return FServers.HeldRequests() == 1; }));

    receiver.reset();
    FServers.OpenGate();
    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    // The check itself still completes and records success; only the completion is dropped.
    EXPECT_TRUE(status->CurrentStatusSuccess()) << "the check itself did not complete";
    EXPECT_EQ(completion.Calls, 0);
    EXPECT_EQ(status->RefCount(), 0);
}

// Three checks on one status are started back to back; three Report requests with at most one in
// flight at a time show they ran in sequence.
TEST_F(CheckStatusAsyncTest, ChecksOfOneStatusRunOneAfterTheOther) {
    const auto status = Status(FServers.Base() + "/slow/1/");
    QObject receiver;
    TCompletion completion;
    for (int i = 0; i < 3; ++i)
        TCheckStatusAsync::CheckStatusAsync(FEngine, nullptr, status->AsInterface<ICheckStatus>(),
                                            Recorder(receiver, completion));
    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    EXPECT_EQ(completion.Calls, 3);
    EXPECT_EQ(FServers.RequestsTo("/slow/1/Report"), 3);
    EXPECT_EQ(FServers.MostOverlappingRequests(), 1);
}

// The status lives on the stack; a RefCount of 0 afterwards shows the check released its reference
// even though StartCheck threw.
TEST_F(CheckStatusAsyncTest, CheckThatRaisesEndsQuietlyWithoutItsCompletion) {
    RaisingStatus status;
    QObject receiver;
    int calls = 0;
    new TCheckStatusAsync(
        FEngine, nullptr, status.AsInterface<ICheckStatus>(),
        TCheckNotifyEvent(&receiver, [&calls](void*, const ICheckStatusPtr&) { ++calls; }));
    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(status.RefCount(), 0);
}

// Quitting while 1,000 checks wait on peers that never answer: the engine's end aborts them, no
// completion runs, and every check and status reference is released on the main thread.
TEST(CheckStatusAsyncEnd, EndOfTheEngineAbortsChecksInFlightWithoutTheirCompletions) {
    const int checks = ScaledCount(1000, 200);
    // Silent peers accept connections but never answer, so every check stays in flight.
    TestRawPeers peers(TestRawPeers::TBehaviour::Silent, 8);
    std::vector<std::unique_ptr<TCheckServerSettings>> settings;
    for (int peer = 0; peer < peers.Count(); ++peer) {
        settings.push_back(std::make_unique<TCheckServerSettings>(nullptr, "Item"));
        settings.back()->SetActive(true);
        settings.back()->SetURL(peers.URL(peer));
    }
    std::vector<std::unique_ptr<TCheckServerStatus>> statuses;
    for (int i = 0; i < checks; ++i)
        statuses.push_back(
            std::make_unique<TCheckServerStatus>(*settings[size_t(i) % settings.size()]));
    auto engine = std::make_unique<TTransferEngine>();
    QObject receiver;
    int calls = 0;
    for (const auto& status : statuses)
        TCheckStatusAsync::CheckStatusAsync(
            *engine, nullptr, status->AsInterface<ICheckStatus>(),
            TCheckNotifyEvent(&receiver, [&calls](void*, const ICheckStatusPtr&) { ++calls; }));
    // Waits until the peers have accepted at least Count() × 8 connections, so checks are in
    // flight before the engine ends.
    ASSERT_TRUE(WaitUntil([&] { return peers.AcceptedTotal() >= peers.Count() * 8; }));

    QElapsedTimer ending;
    ending.start();
    // Destroying the engine while checks wait is the event under test; the elapsed time is
    // printed, not asserted.
    engine.reset();
    std::printf("the engine ended with %d checks in flight in %lld ms\n", checks,
                static_cast<long long>(ending.elapsed()));
    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    EXPECT_EQ(calls, 0);
    for (const auto& status : statuses) {
        EXPECT_EQ(status->RefCount(), 0);
        // No check recorded an outcome, so each status keeps its initial text.
        EXPECT_EQ(status->CurrentStatusText(), QStringLiteral("Initial state"));
    }
}

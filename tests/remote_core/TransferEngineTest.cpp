// The transfer engine against real peers on 127.0.0.1: its connection limits, the body budget
// with paused transfers, and cancelling.
#include "remoteclient/core/TransferEngine.h"

#include "remote_core/MonitorTestSupport.h"
#include "support/TestRawPeers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Polls until the condition holds or ten seconds pass (the engine needs no event loop).
template <class TCondition> bool PollUntil(TCondition ACondition) {
    for (int i = 0; i < 1000 && !ACondition(); ++i)
        std::this_thread::sleep_for(10ms);
    return ACondition();
}

// The responses of finished transfers, in the order they came.
class TResponses {
public:
    TTransferEngine::THandler Handler() {
        return [this](THttpResponse&& AResponse) {
            std::lock_guard guard(FLock);
            FResponses.push_back(std::move(AResponse));
        };
    }
    size_t Count() const {
        std::lock_guard guard(FLock);
        return FResponses.size();
    }
    std::vector<THttpResponse> Take() {
        std::lock_guard guard(FLock);
        return std::move(FResponses);
    }

private:
    mutable std::mutex FLock;
    std::vector<THttpResponse> FResponses;
};

THttpRequest PageRequest(const QString& AURL, const TRequestOptions& AOptions = {}) {
    return {TRequestKind::Download, AURL, {}, {}, AOptions};
}

} // namespace

TEST(TransferEngine, RunsUpToItsLimitsInTotalAndPerHostInArrivalOrder) {
    TestRawPeers peers(TestRawPeers::TBehaviour::Silent, 3);
    TTransferEngine::TSettings settings;
    settings.MaxConnections = 10;
    settings.MaxHostConnections = 4;
    TTransferEngine engine(settings);
    TResponses responses;
    std::vector<TTransferEngine::TTransferId> ids;
    for (int peer = 0; peer < 3; ++peer)
        for (int i = 0; i < 6; ++i)
            ids.push_back(engine.Start(PageRequest(peers.URL(peer)), responses.Handler()));

    ASSERT_TRUE(PollUntil([&] { return peers.AcceptedTotal() == 10; }));
    std::this_thread::sleep_for(200ms); // nothing more may come
    EXPECT_EQ(peers.Accepted(0), 4);
    EXPECT_EQ(peers.Accepted(1), 4);
    EXPECT_EQ(peers.Accepted(2), 2);
    const TTransferEngine::TStatistics running = engine.Statistics();
    EXPECT_EQ(running.Running, 10);
    EXPECT_EQ(running.Waiting, 8);
    EXPECT_EQ(running.PeakHostRunning, 4);

    // Cancelling the first of the first host lets the first waiting one of that host run.
    engine.Cancel(ids[0]);
    ASSERT_TRUE(PollUntil([&] { return peers.Accepted(0) == 5; }));
    for (const auto id : ids)
        engine.Cancel(id);
    ASSERT_TRUE(PollUntil([&] {
        const auto now = engine.Statistics();
        return now.Running == 0 && now.Waiting == 0;
    }));
    EXPECT_EQ(responses.Count(), 0u) << "a cancelled transfer ran its handler";
}

// Eight pages from endless peers want 3.5 MiB beyond their free allowance together, the budget
// holds 1 MiB: transfers pause and resume as room frees, and each still ends at its size cap.
TEST(TransferEngine, BodiesBeyondTheirAllowanceStayWithinTheSharedBudget) {
    TestRawPeers peers(TestRawPeers::TBehaviour::EndlessBody, 8);
    TTransferEngine::TSettings settings;
    settings.FreeBodyBytes = 64 * 1024;
    settings.SharedBodyBudget = 1024 * 1024;
    TTransferEngine engine(settings);
    TRequestOptions options;
    options.MaxPageBytes = 512 * 1024;
    TResponses responses;
    for (int peer = 0; peer < peers.Count(); ++peer)
        engine.Start(PageRequest(peers.URL(peer), options), responses.Handler());

    ASSERT_TRUE(PollUntil([&] { return responses.Count() == 8; }));
    for (const THttpResponse& response : responses.Take()) {
        EXPECT_FALSE(response.Completed);
        EXPECT_EQ(response.ErrorMessage, OversizeMessage(options.MaxPageBytes));
    }
    const TTransferEngine::TStatistics statistics = engine.Statistics();
    EXPECT_LE(statistics.PeakBudgetUsed, settings.SharedBodyBudget);
    EXPECT_GT(statistics.PeakBudgetUsed, 0);
    EXPECT_GT(statistics.PeakPaused, 0) << "no transfer had to wait for the budget";
    EXPECT_EQ(engine.BudgetInUse(), 0) << "a body kept its share after its transfer ended";
}

// A transfer that never gets room is paused, not failed, and its time-out keeps running.
TEST(TransferEngine, PausedTransferEndsAtItsTotalTimeOut) {
    TestRawPeers peers(TestRawPeers::TBehaviour::EndlessBody, 1);
    TTransferEngine::TSettings settings;
    settings.FreeBodyBytes = 64 * 1024;
    settings.SharedBodyBudget = 0;
    TTransferEngine engine(settings);
    TRequestOptions options;
    options.TotalTimeout = 1s;
    TResponses responses;
    engine.Start(PageRequest(peers.URL(0), options), responses.Handler());

    ASSERT_TRUE(PollUntil([&] { return responses.Count() == 1; }));
    const THttpResponse response = responses.Take().front();
    EXPECT_TRUE(response.ErrorMessage.contains(QStringLiteral("timed out")))
        << response.ErrorMessage.toStdString();
    EXPECT_TRUE(response.BrokenWhileReading());
    EXPECT_EQ(engine.Statistics().PeakPaused, 1);
}

// A completed body keeps its share of the budget while its response lives.
TEST(TransferEngine, CompletedBodyHoldsItsShareUntilItsResponseIsGone) {
    TLocalServers servers;
    TTransferEngine::TSettings settings;
    settings.FreeBodyBytes = 16;
    TTransferEngine engine(settings);
    TResponses responses;
    engine.Start(PageRequest(servers.Base() + "/page"), responses.Handler());
    ASSERT_TRUE(PollUntil([&] { return responses.Count() == 1; }));

    std::vector<THttpResponse> taken = responses.Take();
    ASSERT_TRUE(taken.front().Opened());
    EXPECT_EQ(engine.BudgetInUse(), taken.front().Body.size() - 16);
    taken.clear();
    EXPECT_EQ(engine.BudgetInUse(), 0);
}

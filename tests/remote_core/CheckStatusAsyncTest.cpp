#include "remoteclient/core/CheckStatusAsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A status whose check can be held back by the test and can fail by raising.
class ProbeStatus : public TSkipRefObject, public ICheckStatus {
public:
    QDateTime GetNextCheckDT() override { return {}; }
    QDateTime GetLastCheckDT() override { return {}; }
    qint32 GetDowntimeMinutes() override { return 0; }
    bool GetActive() override { return true; }
    bool GetCurrentStatusSuccess() override { return true; }
    QString GetItemURL() override { return {}; }
    void CheckStatus() override {
        CheckThread = QThread::currentThread();
        Release.wait();
        if (Raise)
            throw Exception(QStringLiteral("check broke"));
        Checked = true;
    }

    std::shared_future<void> Release = std::async(std::launch::deferred, [] {}).share();
    bool Raise = false;
    std::atomic<QThread*> CheckThread{nullptr};
    std::atomic<bool> Checked{false};
};

// Processes events until the condition holds or five seconds pass.
template <class TCondition> bool WaitUntil(TCondition ACondition) {
    QElapsedTimer timer;
    timer.start();
    while (!ACondition() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ACondition();
}

bool AllChecksFreed() {
    return TCheckStatusAsync::RunningCount() == 0;
}

struct TCompletion {
    int Calls = 0;
    void* Owner = nullptr;
    ICheckStatus* Status = nullptr;
    QThread* Thread = nullptr;
    bool CheckHadReturned = false;
};

TCheckNotifyEvent Recorder(QObject& AReceiver, TCompletion& ACompletion, ProbeStatus& AProbe) {
    return TCheckNotifyEvent(&AReceiver, [&](void* AOwner, const ICheckStatusPtr& AStatus) {
        ++ACompletion.Calls;
        ACompletion.Owner = AOwner;
        ACompletion.Status = AStatus.get();
        ACompletion.Thread = QThread::currentThread();
        ACompletion.CheckHadReturned = AProbe.Checked;
    });
}

TEST(CheckStatusAsync, CompletionRunsOnceOnTheMainThreadAfterTheCheck) {
    ProbeStatus probe;
    QObject receiver;
    TCompletion completion;
    int owner = 0;
    new TCheckStatusAsync(&owner, probe.AsInterface<ICheckStatus>(),
                          Recorder(receiver, completion, probe));

    ASSERT_TRUE(WaitUntil(AllChecksFreed)) << "the thread did not free itself";
    EXPECT_EQ(completion.Calls, 1);
    EXPECT_EQ(completion.Owner, &owner);
    EXPECT_EQ(completion.Status, static_cast<ICheckStatus*>(&probe));
    EXPECT_EQ(completion.Thread, QCoreApplication::instance()->thread());
    EXPECT_TRUE(completion.CheckHadReturned);
    EXPECT_NE(probe.CheckThread.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(probe.RefCount(), 0) << "the status reference was not dropped";
}

TEST(CheckStatusAsync, CompletionForAReceiverThatIsGoneIsDropped) {
    ProbeStatus probe;
    std::promise<void> gate;
    probe.Release = gate.get_future().share();
    auto receiver = std::make_unique<QObject>();
    TCompletion completion;
    new TCheckStatusAsync(nullptr, probe.AsInterface<ICheckStatus>(),
                          Recorder(*receiver, completion, probe));

    receiver.reset();
    gate.set_value();
    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    EXPECT_TRUE(probe.Checked);
    EXPECT_EQ(completion.Calls, 0);
    EXPECT_EQ(probe.RefCount(), 0);
}

TEST(CheckStatusAsync, CheckThatRaisesEndsQuietlyWithoutItsCompletion) {
    ProbeStatus probe;
    probe.Raise = true;
    QObject receiver;
    TCompletion completion;
    new TCheckStatusAsync(nullptr, probe.AsInterface<ICheckStatus>(),
                          Recorder(receiver, completion, probe));

    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    EXPECT_EQ(completion.Calls, 0);
}

TEST(CheckStatusAsync, ManyChecksEachCompleteOnce) {
    constexpr int Count = 20;
    std::vector<std::unique_ptr<ProbeStatus>> probes;
    QObject receiver;
    std::vector<int> calls(Count, 0);
    for (int i = 0; i < Count; ++i) {
        probes.push_back(std::make_unique<ProbeStatus>());
        TCheckStatusAsync::CheckStatusAsync(
            &calls[i], probes.back()->AsInterface<ICheckStatus>(),
            TCheckNotifyEvent(&receiver, [](void* AOwner, const ICheckStatusPtr&) {
                ++*static_cast<int*>(AOwner);
            }));
    }
    ASSERT_TRUE(WaitUntil(AllChecksFreed));
    EXPECT_EQ(calls, std::vector<int>(Count, 1));
}

TEST(RunCheckAndNotify, OnTheMainThreadDeliversDirectly) {
    ProbeStatus probe;
    QObject receiver;
    TCompletion completion;
    RunCheckAndNotify(nullptr, probe.AsInterface<ICheckStatus>(),
                      Recorder(receiver, completion, probe));
    EXPECT_EQ(completion.Calls, 1);
    EXPECT_TRUE(completion.CheckHadReturned);
    EXPECT_EQ(probe.RefCount(), 0);
}

} // namespace

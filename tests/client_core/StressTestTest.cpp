// The stress test's building blocks: written blocks given back, busy threads that end on request.
#include "client/core/StressTest.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

// MayContinue lets 40 calls through and refuses the 41st, so exactly 40 blocks must be held, each
// still filled with the stress pattern, and Release must leave none.
TEST(MemoryBlocks, EveryBlockIsWrittenWithThePatternUntilTheLoopIsToldToStop) {
    TMemoryBlocks blocks;
    int asked = 0;
    TMemoryBlocks::TConsumeOptions options;
    options.BlockSize = SmallStressBlockSize;
    options.MayContinue = [&] { return ++asked <= 40; };
    blocks.Consume(options);
    ASSERT_EQ(blocks.Count(), 40u);
    for (const void* block : blocks.Blocks())
        EXPECT_TRUE(HoldsStressPattern(block, SmallStressBlockSize));
    blocks.Release();
    EXPECT_EQ(blocks.Count(), 0u);
}

TEST(MemoryBlocks, AvailableMemoryIsReadFromTheKernel) {
    const std::optional<std::int64_t> available = AvailableMemoryBytes();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0);
}

// Leaving the inner scope destroys the threads, which ends them; the 3000 ms bound checks that
// ending does not wait out a pause a thread is in.
TEST(EatProcessorThreads, AllThreadsEndSoonAfterTheRequestEvenDuringTheirFirstPause) {
    QElapsedTimer elapsed;
    elapsed.start();
    {
        TEatProcessorThreads threads;
        EXPECT_EQ(threads.Count(), 64u);
    }
    EXPECT_LT(elapsed.elapsed(), 3000);
}

// Sleeping 2300 ms before Terminate lets the thread get past its pause, so Steps must have counted
// at least once.
TEST(EatProcessorThreads, AThreadCountsOnceItsPauseIsOver) {
    TEatProcessorThread thread;
    QThread::msleep(2300);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_GT(thread.Steps(), 0u);
}

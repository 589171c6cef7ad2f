// "Consume &memory" takes written blocks until the system refuses, then "&Release memory" gives
// them back. The refusal comes from an address-space limit in a child process, so the test never
// takes the machine's real memory down to its floor.
#include "client/core/StressTest.h"
#include "client/ui/MainForm.h"
#include "client_core/PrivateSystemBus.h"
#include "common/LibraryStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC marks sanitizer builds with these macros; Clang is asked through __has_feature.
constexpr bool SanitizerBuild = true;
#elif defined(__has_feature)
constexpr bool SanitizerBuild = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool SanitizerBuild = false;
#endif

// Set only in the child process, where the test runs the consuming part instead of starting
// another child.
constexpr char ChildVariable[] = "VIGILON_MEMORY_STRESS_CHILD";
// 192 MiB, that is 201326592 bytes of address space left above the current use.
constexpr rlim_t Headroom = 192 * 1024 * 1024;

// VmSize is given in kB: "VmSize:   123456 kB" simplifies to fields split on spaces, field 1 is
// 123456, giving 126418944 bytes; with no file or line the result is 0 and the limit becomes the
// headroom alone.
rlim_t AddressSpaceInUse() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.simplified().split(' ').value(1).toULongLong()) * 1024;
    return 0;
}

QPushButton* Button(const TfmMain& AWindow, const char* AName) {
    return AWindow.findChild<QPushButton*>(QString::fromLatin1(AName));
}

// The child's part: the window under a limit that leaves about 192 MiB of address space.
void ConsumeAndReleaseUnderALimit() {
    // The window is built before the limit is set, so its own allocations do not eat into the
    // headroom.
    const TCommonLibraryLifetime library;
    PrivateSystemBus bus;
    QTemporaryDir folder;
    TfmMain window(folder.filePath(QStringLiteral("HarrowfieldVigilon.ini")));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    const rlimit unlimited = limit;
    // Only the soft limit is lowered, so setting the saved limits again after the click lifts it.
    limit.rlim_cur = AddressSpaceInUse() + Headroom;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    // The click takes blocks until an allocation is refused under the limit.
    QTest::mouseClick(Button(window, "bbEatMemory"), Qt::LeftButton);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &unlimited), 0);

    const TMemoryBlocks* blocks = window.EatMemory();
    ASSERT_NE(blocks, nullptr);
    // At least half the headroom must have been taken, 96 MiB for 192 MiB.
    EXPECT_GE(blocks->Count() * blocks->BlockSize(), Headroom / 2);
    for (const void* block : blocks->Blocks())
        ASSERT_TRUE(HoldsStressPattern(block, blocks->BlockSize()));
    EXPECT_FALSE(Button(window, "bbEatMemory")->isEnabled());
    EXPECT_TRUE(Button(window, "bbReleaseMemory")->isEnabled());

    QTest::mouseClick(Button(window, "bbReleaseMemory"), Qt::LeftButton);
    EXPECT_EQ(window.EatMemory(), nullptr);
    EXPECT_TRUE(Button(window, "bbEatMemory")->isEnabled());
    EXPECT_FALSE(Button(window, "bbReleaseMemory")->isEnabled());
}

} // namespace

// The parent runs its own binary again with the variable set and a filter to this test, then
// judges the child's exit and output.
TEST(MemoryStress, ConsumesWrittenBlocksUntilRefusedAndReleasesThem) {
    if (SanitizerBuild)
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit would leave";
    if (qEnvironmentVariableIsSet(ChildVariable)) {
        ConsumeAndReleaseUnderALimit();
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MemoryStress.*")});
    // Up to 120 s are allowed for the child to fill and give back its memory.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped test also exits with 0, so the summary line shows the child's test actually ran
    // and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

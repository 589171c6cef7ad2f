/*
 * Checks that the common library starts and stops as a pair. A lifetime object brings up the
 * locale, the empty string, the lock watcher and the task manager, and ends them when it leaves
 * scope. RunWithCommonLibrary runs a program between the two and returns its status. It turns a
 * failed self-check or a thrown Exception into a status plus one message line on the given stream.
 */
#include "common/LibraryStartup.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// A self-check whose hexadecimal decoder is broken, as a faulty build would have it.
void BrokenSelfCheck() {
    TSelfCheckEncoders encoders;
    // Only the hex decoder is replaced, with one that returns a fixed wrong value, so the
    // self-check fails on its result rather than on a crash.
    encoders.HexToAnsi = [](const QByteArray&) { return QByteArray("garbage"); };
    RunStartupSelfCheckWith(encoders);
}

bool LibraryIsDown() {
    try {
        CurrentLocale();
    } catch (const EAssertionFailed&) {
        // CurrentLocale throwing EAssertionFailed shows the locale is gone, and the watcher and
        // task manager must be gone too. If it returns normally the library is still up and the
        // answer is false.
        return CriticalSectionWatcher() == nullptr && GetRunningTasksManager(false) == nullptr;
    }
    return false;
}

TEST(LibraryStartup, LifetimeStartsEverythingAndReleasesItAll) {
    {
        TCommonLibraryLifetime library;
        EXPECT_EQ(CurrentLocale().TranslateString(QStringLiteral("UMessageDialogFM_Close"),
                                                  QStringLiteral("Close")),
                  QStringLiteral("Close"));
        ASSERT_NE(TUnicodeString::Empty(), nullptr);
        EXPECT_TRUE(TUnicodeString::Empty()->IsEmpty());
        EXPECT_NE(CriticalSectionWatcher(), nullptr);
        // The task manager is created on purpose here, so the check after the scope also proves
        // that the lifetime frees a manager made late.
        GetRunningTasksManager(true);
    }
    EXPECT_TRUE(LibraryIsDown());
}

TEST(LibraryStartup, FailingSelfCheckStopsTheStartWithItsMessage) {
    std::ostringstream errors;
    bool programRan = false;
    const int status = RunWithCommonLibrary(
        [&] {
            programRan = true;
            return 0;
        },
        errors, BrokenSelfCheck);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(programRan);
    const QString message = QString::fromStdString(errors.str());
    // The message carries the source file and line of the failed check.
    EXPECT_TRUE(message.contains(QStringLiteral("(common/WideTools.cpp, line "))) << errors.str();
    EXPECT_TRUE(message.endsWith(u'\n'));
    EXPECT_TRUE(LibraryIsDown());
}

TEST(LibraryStartup, ProgramStatusAndFailuresComeBackFromTheHelper) {
    std::ostringstream errors;
    EXPECT_EQ(RunWithCommonLibrary([] { return 3; }, errors), 3);
    EXPECT_EQ(
        RunWithCommonLibrary(
            []() -> int { throw Exception(QStringLiteral("Settings file is broken")); }, errors),
        1);
    EXPECT_EQ(errors.str(), "Settings file is broken\n");
    EXPECT_TRUE(LibraryIsDown());
}

} // namespace

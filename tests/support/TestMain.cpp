// Test entry point: a Qt application object exists for every test, so that event loops,
// queued calls and timers work as they do in the programs. Widget suites get a QApplication
// on the offscreen platform unless a display platform is asked for.
#include "common/ThreadTools.h"

#include <gtest/gtest.h>

#ifdef VIGILON_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(__SANITIZE_THREAD__)
// Thread-sanitizer builds read the suppressions for races inside Qt's uninstrumented code.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" VIGILON_SOURCE_DIR "/tests/tsan.supp";
}
#endif

int main(int argc, char** argv) {
#ifdef VIGILON_TEST_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    PreparePrimaryThreadWaker();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

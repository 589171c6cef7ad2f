// Test entry point: a Qt application object exists for every test, so that event loops,
// queued calls and timers work as they do in the programs.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

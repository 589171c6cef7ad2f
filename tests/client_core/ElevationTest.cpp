// The variables carried across pkexec: only the two named ones are taken from the arguments.
#include "client/core/Elevation.h"

#include <gtest/gtest.h>
#include <vector>

// WAYLAND_DISPLAY is cleared first, so the later check can only pass if the call set it.
// XDG_RUNTIME_DIR is saved here and restored at the end.
TEST(Elevation, CarriedVariablesAreSetAndTheirArgumentsRemovedOthersIgnored) {
    qunsetenv("WAYLAND_DISPLAY");
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    std::vector<QByteArray> texts = {
        "VigilonClient", "--env=WAYLAND_DISPLAY=wayland-7",      "--env=LD_PRELOAD=/tmp/evil.so",
        "other",         "--env=XDG_RUNTIME_DIR=/run/user/1000", "--env=broken"};
    // argv is null-terminated like main's, so the call can close gaps in place. Expected result:
    // every "--env=" argument is dropped, which leaves the program name and "other", but only the
    // two named variables reach the environment.
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    int argc = int(texts.size());
    // Read before the call, so the check below shows that "--env=LD_PRELOAD=..." changed nothing.
    const QByteArray previousPreload = qgetenv("LD_PRELOAD");

    ApplyCarriedEnvironment(argc, argv.data());

    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "other");
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_EQ(qgetenv("WAYLAND_DISPLAY"), QByteArray("wayland-7"));
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/run/user/1000"));
    EXPECT_EQ(qgetenv("LD_PRELOAD"), previousPreload);
    EXPECT_EQ(CarriedEnvironmentArguments(), QStringList({"--env=WAYLAND_DISPLAY=wayland-7",
                                                          "--env=XDG_RUNTIME_DIR=/run/user/1000"}));
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
}

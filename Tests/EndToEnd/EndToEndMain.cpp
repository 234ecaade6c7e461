// The end-to-end tests' program: an X server of its own with a window manager, then the tests.
// Each test runs in its own process (see CMakeLists.txt) inside a private D-Bus session with a
// throwaway, unlocked gnome-keyring and a scratch home (run-with-keyring.sh).
#include "TestSupport/XTestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    tambrel::testing::XServer server;
    if (!server.start()) {
        return 1;
    }
    // The test plays the other applications: it owns the clipboard at times and shows a window.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    const std::unique_ptr<tambrel::testing::BackgroundProgram> windowManager =
        tambrel::testing::startWindowManager();
    if (!windowManager) {
        std::fprintf(stderr, "openbox did not start\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

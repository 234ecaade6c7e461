#pragma once

#include "TestSupport/XTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tambrel::testing {

// The main of a desktop test program. CI has no display, and a developer's display must not be
// disturbed by grabs, synthesized keys and clipboard writes, so the tests run against an Xvfb of
// their own, with openbox when they need windows managed. `Application` is the Qt application
// type the tests need. Listing the tests starts nothing.
template <typename Application>
int runTestsOnOwnDisplay(int argc, char** argv, bool withWindowManager)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        Application application(argc, argv);
        std::unique_ptr<BackgroundProgram> windowManager;
        if (withWindowManager) {
            windowManager = startWindowManager();
            if (!windowManager) {
                std::fprintf(stderr, "cannot start openbox\n");
                return 1;
            }
        }
        result = RUN_ALL_TESTS();
    }
    return result;
}

} // namespace tambrel::testing

/*
 * Brings up the X server, the application object and the window manager in that order, then runs
 * the benchmarks; the locals are destroyed in reverse, so the window manager ends before the
 * server it needs.
 */
#include "DesktopBenchmarkRun.h"

#include "TestSupport/XTestEnvironment.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace tambrel::benchmarks {

int runOnADesktop(int argc, char** argv)
{
    testing::XServer server;
    if (!server.start()) {
        return 1;
    }
    QCoreApplication application(argc, argv);
    std::unique_ptr<testing::BackgroundProgram> windowManager = testing::startWindowManager();
    if (!windowManager) {
        std::fprintf(stderr, "openbox did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tambrel::benchmarks

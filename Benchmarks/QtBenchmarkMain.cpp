#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The benchmarks' main for code that needs a Qt application object (queues posting back, timers).
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "Foundation/SerialQueue.h"

#include "Shell/PersistenceRetryPolicy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tambrel;
using namespace std::chrono_literals;

namespace {

class RecordingSleeper final : public Sleeper
{
public:
    void sleep(double seconds) const override { pauses.push_back(seconds); }
    mutable std::vector<double> pauses;
};

// Collects values from jobs; the queue is serial, the lock only guards against the test thread.
struct Log
{
    void add(int value)
    {
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
    std::vector<int> snapshot()
    {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<int> values;
};

} // namespace

TEST(SerialQueueTest, RunsJobsInQueuingOrderOnOneWorkerThread)
{
    Log log;
    std::set<std::thread::id> threads;
    {
        SerialQueue queue(QStringLiteral("com.pelgrove.Tambrel.test"));
        EXPECT_EQ(queue.label(), QStringLiteral("com.pelgrove.Tambrel.test"));
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                threads.insert(std::this_thread::get_id());
                EXPECT_TRUE(queue.isCurrent());
                log.add(i);
            });
        }
        queue.sync([] {});
        std::vector<int> expected(200);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(log.snapshot(), expected);
    }
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialQueueTest, DelayedJobsJoinTheEndOnceDue)
{
    Log log;
    SerialQueue queue(QStringLiteral("delayed"));
    std::atomic<bool> release{false};
    // Hold the worker so that the delays pass while it is busy: due jobs then queue behind the
    // immediate job queued before them became due, never ahead of it.
    queue.async([&] {
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        log.add(0);
    });
    // Due times far apart, so that a busy machine stalling this thread between the two calls
    // cannot swap them.
    queue.asyncAfter(250ms, [&] { log.add(2); });
    queue.asyncAfter(0ms, [&] { log.add(1); });
    std::this_thread::sleep_for(350ms);
    release = true;
    // The barrier is queued after the delayed job fell due, so it runs after that job, although
    // the worker was busy when the delay passed.
    queue.sync([&] { log.add(9); });
    EXPECT_EQ(log.snapshot(), (std::vector<int>{0, 1, 2, 9}));

    // A delayed job that is not due yet runs after later immediate jobs.
    QElapsedTimer timer;
    timer.start();
    std::atomic<qint64> ranAfter{-1};
    queue.asyncAfter(300ms, [&] { ranAfter = timer.elapsed(); });
    queue.async([&] { log.add(3); });
    queue.sync([] {});
    EXPECT_EQ(ranAfter.load(), -1);
    while (ranAfter.load() < 0) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(ranAfter.load(), 300);
}

TEST(SerialQueueTest, SyncIsABarrierAndRunsInlineFromItsOwnWorker)
{
    Log log;
    SerialQueue queue(QStringLiteral("barrier"));
    for (int i = 0; i < 5; ++i) {
        queue.async([&, i] {
            std::this_thread::sleep_for(2ms);
            log.add(i);
        });
    }
    queue.sync([&] { log.add(99); });
    EXPECT_EQ(log.snapshot(), (std::vector<int>{0, 1, 2, 3, 4, 99}));

    // A job that calls sync on its own queue must not deadlock.
    queue.async([&] { queue.sync([&] { log.add(100); }); });
    queue.sync([] {});
    EXPECT_EQ(log.snapshot().back(), 100);
}

TEST(SerialQueueTest, DestructionRunsEveryQueuedAndDelayedJob)
{
    Log log;
    {
        SerialQueue queue(QStringLiteral("drain"));
        queue.async([&] {
            std::this_thread::sleep_for(10ms);
            log.add(1);
        });
        queue.async([&] { log.add(2); });
        queue.asyncAfter(10s, [&] { log.add(3); });
    }
    EXPECT_EQ(log.snapshot(), (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueueTest, ResultsReachTheReceiverThreadOnlyWhileItLives)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    SerialQueue queue(QStringLiteral("post"));

    auto alive = std::make_unique<QObject>();
    auto doomed = std::make_unique<QObject>();
    std::vector<std::thread::id> deliveredOn;
    int doomedCalls = 0;
    QObject* aliveRaw = alive.get();
    QObject* doomedRaw = doomed.get();
    queue.async([&, aliveRaw, doomedRaw] {
        postToReceiver(aliveRaw, [&] { deliveredOn.push_back(std::this_thread::get_id()); });
        postToReceiver(doomedRaw, [&] { ++doomedCalls; });
    });
    queue.sync([] {});
    // Both calls are pending in the main thread's event queue; the receiver goes first.
    doomed.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(deliveredOn.size(), 1u);
    EXPECT_EQ(deliveredOn.front(), std::this_thread::get_id());
    EXPECT_EQ(doomedCalls, 0);
}

TEST(PersistenceRetryPolicyTest, PausesBeforeEachLaterAttemptUntilOneSucceeds)
{
    struct Case
    {
        int failuresBeforeSuccess;
        bool succeeds;
        int attempts;
        std::vector<double> pauses;
    };
    const std::vector<Case> cases = {
        {0, true, 1, {}},           {1, true, 2, {0.15}},        {2, true, 3, {0.15, 0.6}},
        {3, false, 3, {0.15, 0.6}}, {10, false, 3, {0.15, 0.6}},
    };
    for (const Case& c : cases) {
        RecordingSleeper sleeper;
        int attempts = 0;
        const bool ok =
            PersistenceRetryPolicy::run(sleeper, [&] { return ++attempts > c.failuresBeforeSuccess; });
        EXPECT_EQ(ok, c.succeeds) << c.failuresBeforeSuccess;
        EXPECT_EQ(attempts, c.attempts) << c.failuresBeforeSuccess;
        EXPECT_EQ(sleeper.pauses, c.pauses) << c.failuresBeforeSuccess;
    }
}

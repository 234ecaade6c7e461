#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace tambrel {

// A repeating job started by a MainThreadScheduler. Destroying the object stops it for good.
class RepeatingTimer
{
public:
    virtual ~RepeatingTimer() = default;
};

// Runs jobs later on the main thread: the capture poll and delayed clipboard jobs. Components take
// it by reference so that tests can move time forward instead of sleeping.
//
// Thread: main thread only; jobs run on the main thread.
class MainThreadScheduler
{
public:
    using Job = std::function<void()>;

    virtual ~MainThreadScheduler() = default;

    // Calls `job` every `intervalSeconds` until the returned timer is destroyed.
    [[nodiscard]] virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds,
                                                                            Job job) = 0;
    // Calls `job` once after `delaySeconds`, and not at all once `context` is destroyed.
    virtual void scheduleOnce(double delaySeconds, QObject* context, Job job) = 0;
};

// The scheduler of the running application, on Qt timers of the main event loop (precise timers,
// so the poll keeps its pace while menus are open or windows are resized).
class QtMainThreadScheduler final : public MainThreadScheduler
{
public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, Job job) override;
    void scheduleOnce(double delaySeconds, QObject* context, Job job) override;
};

// A scheduler whose time moves only when a test says so.
class ManualMainThreadScheduler final : public MainThreadScheduler
{
public:
    ManualMainThreadScheduler();
    ~ManualMainThreadScheduler() override;

    std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, Job job) override;
    void scheduleOnce(double delaySeconds, QObject* context, Job job) override;

    // Moves time forward, running every job that falls due on the way, in time order (jobs due at
    // the same moment in the order they were scheduled).
    void advance(double seconds);
    [[nodiscard]] double now() const { return m_now; }
    // Repeating timers still running, and one-shot jobs still waiting (a job whose context is
    // gone never runs and does not count).
    [[nodiscard]] size_t activeRepeatingCount() const;
    [[nodiscard]] size_t pendingOnceCount() const;

private:
    struct Repeating
    {
        double interval = 0;
        double nextDue = 0;
        Job job;
    };
    struct Once
    {
        QPointer<QObject> context;
        Job job;
    };
    class Handle;

    double m_now = 0;
    uint64_t m_nextID = 1;
    std::map<uint64_t, Repeating> m_repeating;
    std::multimap<double, Once> m_once;
    std::shared_ptr<bool> m_alive;
};

} // namespace tambrel

#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tambrel {

// A named serial work queue: one worker thread runs the jobs one at a time in the order they were
// queued. Delayed jobs join the end of the queue once their delay has passed. `sync` is a barrier:
// it returns after every job queued before it and the given job have run.
//
// Threads: every member may be called from any thread. Jobs run on the worker thread and must not
// call `sync` on their own queue (it runs the job inline instead of deadlocking).
// Lifetime: the destructor runs every job still queued, delayed ones at once, then joins the
// worker, so work handed to the queue is never dropped silently.
class SerialQueue
{
public:
    using Job = std::function<void()>;

    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    // Queues the job at the end; the caller does not wait.
    void async(Job job);
    // Queues the job at the end once the delay has passed (a delay of zero or less queues it now).
    void asyncAfter(std::chrono::milliseconds delay, Job job);
    // Runs the job after every job queued before it and waits for it to finish.
    void sync(const Job& job);

    // Whether the caller runs on this queue's worker thread.
    bool isCurrent() const;

private:
    void run();
    // Moves the delayed jobs whose time has come to the end of the queue, earliest first.
    // Called with m_mutex held.
    void promoteDueJobs();

    const QString m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    // Delayed jobs by due time; equal due times keep their queuing order.
    std::multimap<std::chrono::steady_clock::time_point, Job> m_delayed;
    bool m_stopping = false;
    std::thread m_worker;
};

// Calls `function` on the thread of `receiver` through its event loop, only while `receiver` still
// exists when the call is due: a call queued to an object that is destroyed first is dropped.
// The caller must guarantee that `receiver` is not destroyed while this function runs; owners of a
// SerialQueue do so by draining the queue in their destructor before their QObject part goes.
template <class Function> void postToReceiver(QObject* receiver, Function&& function)
{
    QMetaObject::invokeMethod(receiver, std::forward<Function>(function), Qt::QueuedConnection);
}

} // namespace tambrel

/*
 * Runs jobs one at a time on a worker thread that lives as long as the queue object. Callers put
 * work into m_jobs, or into m_delayed under its due time, with m_mutex held, then wake the worker.
 * Its loop in run moves due jobs across and executes them with the mutex released, so a job may
 * queue more work.
 */
#include "Foundation/SerialQueue.h"

namespace tambrel {

namespace {
thread_local const SerialQueue* t_currentQueue = nullptr;
}

SerialQueue::SerialQueue(QString label) : m_label(std::move(label))
{
    m_worker = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The worker leaves only once both containers are empty, so this waits for pending jobs,
    // delayed ones running early. A job must not destroy its own queue: the thread would join
    // itself.
    m_worker.join();
}

void SerialQueue::async(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        // A delayed job that fell due while the worker was busy joined the queue at its due time,
        // ahead of this one, even though the worker has not looked yet.
        promoteDueJobs();
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, Job job)
{
    if (delay <= std::chrono::milliseconds::zero()) {
        async(std::move(job));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    m_wake.notify_all();
}

void SerialQueue::sync(const Job& job)
{
    // On the worker itself, waiting would block the very thread that has to run the job, so it
    // runs inline, ahead of queued ones.
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        job();
        // Held while notifying, so the waiter cannot return and destroy doneSignal before
        // notify_all is done.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const
{
    return t_currentQueue == this;
}

void SerialQueue::promoteDueJobs()
{
    // When stopping, every delayed job is due.
    const auto now = std::chrono::steady_clock::now();
    while (!m_delayed.empty() && (m_stopping || m_delayed.begin()->first <= now)) {
        m_jobs.push_back(std::move(m_delayed.begin()->second));
        m_delayed.erase(m_delayed.begin());
    }
}

void SerialQueue::run()
{
    t_currentQueue = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        promoteDueJobs();
        if (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // release captured state outside the lock too
            lock.lock();
            continue;
        }
        if (m_stopping) {
            break;
        }
        if (m_delayed.empty()) {
            m_wake.wait(lock);
        } else {
            // A job added meanwhile with an earlier due time ends this wait, and the loop computes
            // a new one.
            m_wake.wait_until(lock, m_delayed.begin()->first);
        }
    }
    t_currentQueue = nullptr;
}

} // namespace tambrel

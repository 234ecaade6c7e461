#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tambrel {

// The time the last writes of a quit may spend pausing between their attempts. Until the quit
// begins every pause is allowed; from then on only a pause that ends by the quit's deadline, so
// that a disk that takes nothing (full, read-only) holds up the end for no longer than that,
// whichever writer is retrying. Started on the main thread, read on the writers' queues.
class QuitRetryBudget
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // How long the retries of all the last writes of a quit may take together.
    static constexpr std::chrono::milliseconds retryTimeAtQuit{500};

    // The quit begins: pauses from now on must end by `deadline`. A later start keeps the earlier
    // deadline.
    void start(TimePoint deadline)
    {
        if (m_started.load()) {
            return;
        }
        m_deadline.store(deadline.time_since_epoch().count());
        m_started.store(true);
    }

    bool started() const { return m_started.load(); }

    // Whether a pause of `seconds` may be taken now.
    bool allows(double seconds) const
    {
        if (!m_started.load()) {
            return true;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<TimePoint::duration>(
                                                                std::chrono::duration<double>(seconds));
        return end <= TimePoint(TimePoint::duration(m_deadline.load()));
    }

private:
    std::atomic<bool> m_started = false;
    std::atomic<TimePoint::rep> m_deadline = 0;
};

} // namespace tambrel

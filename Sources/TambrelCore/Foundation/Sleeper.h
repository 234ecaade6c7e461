#pragma once

#include <functional>

namespace tambrel {

// Blocks the calling thread for a while. Retry loops take a Sleeper so that tests can record the
// pauses instead of waiting them out. Implementations must be callable from any thread.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    // Pauses for the given seconds; zero or less returns at once.
    virtual void sleep(double seconds) const = 0;
    // The same, returning early, within a few milliseconds, once `wake` answers true (asked from
    // the sleeping thread). Sleepers that do not really wait may just call sleep.
    virtual void sleepUnless(double seconds, const std::function<bool()>& wake) const
    {
        (void)wake;
        sleep(seconds);
    }
};

// Real sleeping on the calling thread.
class ThreadSleeper final : public Sleeper
{
public:
    void sleep(double seconds) const override;
    void sleepUnless(double seconds, const std::function<bool()>& wake) const override;
    // A process-wide instance for callers that take a Sleeper by reference.
    static const ThreadSleeper& shared();
};

} // namespace tambrel

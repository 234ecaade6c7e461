#pragma once

namespace tambrel {

// Blocks the calling thread for a while. Retry loops take a Sleeper so that tests can record the
// pauses instead of waiting them out. Implementations must be callable from any thread.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    // Pauses for the given seconds; zero or less returns at once.
    virtual void sleep(double seconds) const = 0;
};

// Real sleeping on the calling thread.
class ThreadSleeper final : public Sleeper
{
public:
    void sleep(double seconds) const override;
    // A process-wide instance for callers that take a Sleeper by reference.
    static const ThreadSleeper& shared();
};

} // namespace tambrel

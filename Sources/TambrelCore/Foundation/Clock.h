#pragma once

#include "Foundation/Date.h"

namespace tambrel {

// Source of the current moment. Components that keep time-based rules take a Clock so that
// tests can drive them without sleeping. Implementations must be callable from any thread.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

// The system clock.
class SystemClock final : public Clock
{
public:
    Date now() const override { return currentDate(); }
    // A process-wide instance for callers that take a Clock by reference.
    static const SystemClock& shared();
};

} // namespace tambrel

#pragma once

#include "Foundation/Sleeper.h"

#include <array>

namespace tambrel::PersistenceRetryPolicy {

// Pauses before the first, second and third attempt of a background write, in seconds.
inline constexpr std::array<double, 3> pauses{0.0, 0.15, 0.6};

// Runs `attempt` up to three times, pausing on the calling thread before each attempt as listed
// above (a zero pause is skipped), until it returns true. Returns whether an attempt succeeded.
template <class Attempt> bool run(const Sleeper& sleeper, Attempt&& attempt)
{
    for (const double pause : pauses) {
        if (pause > 0) {
            sleeper.sleep(pause);
        }
        if (attempt()) {
            return true;
        }
    }
    return false;
}

} // namespace tambrel::PersistenceRetryPolicy

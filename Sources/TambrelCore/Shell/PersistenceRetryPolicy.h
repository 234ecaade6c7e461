#pragma once

#include "Foundation/Sleeper.h"

#include <array>
#include <utility>

namespace tambrel::PersistenceRetryPolicy {

// Pauses before the first, second and third attempt of a background write, in seconds.
inline constexpr std::array<double, 3> pauses{0.0, 0.15, 0.6};

// Runs `attempt` up to three times, pausing on the calling thread before each attempt as listed
// above (a zero pause is skipped), until it returns true, or until `giveUp` says that a further
// attempt cannot succeed. Returns whether an attempt succeeded.
template <class Attempt, class GiveUp> bool run(const Sleeper& sleeper, Attempt&& attempt, GiveUp&& giveUp)
{
    for (const double pause : pauses) {
        if (pause > 0) {
            if (giveUp()) {
                return false;
            }
            sleeper.sleep(pause);
        }
        if (attempt()) {
            return true;
        }
    }
    return false;
}

template <class Attempt> bool run(const Sleeper& sleeper, Attempt&& attempt)
{
    return run(sleeper, std::forward<Attempt>(attempt), [] { return false; });
}

} // namespace tambrel::PersistenceRetryPolicy

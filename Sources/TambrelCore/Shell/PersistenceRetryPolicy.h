#pragma once

#include "Foundation/Sleeper.h"

#include <array>
#include <type_traits>
#include <utility>

namespace tambrel::PersistenceRetryPolicy {

// Pauses before the first, second and third attempt of a background write, in seconds.
inline constexpr std::array<double, 3> pauses{0.0, 0.15, 0.6};

// Runs `attempt` up to three times, pausing on the calling thread before each attempt as listed
// above (a zero pause is skipped), until it returns true, or until `giveUp` says that a further
// attempt cannot succeed or may not be waited for. `giveUp` is asked before each pause, with its
// length when it takes a double, and a pause under way ends early when `wake` turns true during
// it; the next attempt follows at once unless `giveUp` then says otherwise. Returns whether an attempt
// succeeded.
template <class Attempt, class GiveUp, class Wake>
bool run(const Sleeper& sleeper, Attempt&& attempt, GiveUp&& giveUp, Wake&& wake)
{
    const auto givesUp = [&](double pause) {
        if constexpr (std::is_invocable_v<GiveUp&, double>) {
            return static_cast<bool>(giveUp(pause));
        } else {
            (void)pause;
            return static_cast<bool>(giveUp());
        }
    };
    for (const double pause : pauses) {
        if (pause > 0) {
            if (givesUp(pause)) {
                return false;
            }
            const bool awakeBefore = static_cast<bool>(wake());
            sleeper.sleepUnless(pause, [&] { return !awakeBefore && static_cast<bool>(wake()); });
            if (givesUp(0.0)) {
                return false;
            }
        }
        if (attempt()) {
            return true;
        }
    }
    return false;
}

template <class Attempt, class GiveUp> bool run(const Sleeper& sleeper, Attempt&& attempt, GiveUp&& giveUp)
{
    return run(sleeper, std::forward<Attempt>(attempt), std::forward<GiveUp>(giveUp), [] { return false; });
}

template <class Attempt> bool run(const Sleeper& sleeper, Attempt&& attempt)
{
    return run(sleeper, std::forward<Attempt>(attempt), [] { return false; });
}

} // namespace tambrel::PersistenceRetryPolicy

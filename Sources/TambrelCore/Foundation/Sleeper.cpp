/*
 * Blocks the calling thread for a number of seconds, in one go or in short slices between which a
 * callback can end the wait.
 */
#include "Foundation/Sleeper.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tambrel {

void ThreadSleeper::sleep(double seconds) const
{
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

void ThreadSleeper::sleepUnless(double seconds, const std::function<bool()>& wake) const
{
    using Clock = std::chrono::steady_clock;
    constexpr auto slice = std::chrono::milliseconds(10);
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // `wake` is asked before the clock is read, so it is called at least once even when `seconds`
    // is zero or less.
    while (!wake()) {
        const auto now = Clock::now();
        if (now >= end) {
            return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, slice));
    }
}

const ThreadSleeper& ThreadSleeper::shared()
{
    static const ThreadSleeper sleeper;
    return sleeper;
}

} // namespace tambrel

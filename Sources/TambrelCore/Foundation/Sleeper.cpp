#include "Foundation/Sleeper.h"

#include <chrono>
#include <thread>

namespace tambrel {

void ThreadSleeper::sleep(double seconds) const
{
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

const ThreadSleeper& ThreadSleeper::shared()
{
    static const ThreadSleeper sleeper;
    return sleeper;
}

} // namespace tambrel

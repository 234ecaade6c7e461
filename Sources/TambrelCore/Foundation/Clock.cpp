/*
 * Builds the shared clock on first use, which C++ makes thread-safe.
 */
#include "Foundation/Clock.h"

namespace tambrel {

const SystemClock& SystemClock::shared()
{
    static const SystemClock clock;
    return clock;
}

} // namespace tambrel

// Every wait counts time in one unit, from its deadline down to the futex:
// nanoseconds, and moments as nanoseconds of the monotonic clock, the clock
// that the futex measures its deadlines on.
#pragma once

#include <chrono>

namespace nt {

inline std::chrono::nanoseconds MonotonicNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace nt

#include "ke/clock.h"

#include "ke/monotonic_time.h"

namespace nt {

using std::chrono::nanoseconds;

void Clock::UseTestTime()
{
    testTime_ = true;
}

nanoseconds Clock::Now() const
{
    if (testTime_) {
        return nanoseconds(testNow_.load());
    }
    return MonotonicNow();
}

std::optional<nanoseconds> Clock::HostDeadline(nanoseconds deadline) const
{
    if (testTime_) {
        return std::nullopt;
    }
    return deadline;
}

void Clock::Advance(nanoseconds interval)
{
    // The new time is in place before any waiter is told to look at it.
    testNow_.fetch_add(interval.count());
    for (WaitWord* waiter : timedWaiters_) {
        waiter->Nudge();
    }
}

} // namespace nt

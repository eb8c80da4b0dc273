#include "ke/clock.h"

#include <chrono>

namespace nt {

void Clock::UseTestTime()
{
    testTime_ = true;
}

LONGLONG Clock::Now() const
{
    if (testTime_) {
        return testNow_.load();
    }
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

const timespec* Clock::HostDeadline(LONGLONG deadline, timespec* moment) const
{
    if (testTime_) {
        return nullptr;
    }
    // The steady clock is the monotonic clock the futex measures.
    moment->tv_sec = static_cast<time_t>(deadline / 10000000);
    moment->tv_nsec = static_cast<long>(deadline % 10000000 * 100);
    return moment;
}

void Clock::Advance(LONGLONG interval)
{
    // The new time is in place before any waiter is told to look at it.
    testNow_.fetch_add(interval);
    for (WaitWord* waiter : timedWaiters_) {
        waiter->Nudge();
    }
}

} // namespace nt

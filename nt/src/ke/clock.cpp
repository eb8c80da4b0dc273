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
        return testNow_;
    }
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

void Clock::Advance(LONGLONG interval, std::unique_lock<std::mutex>&)
{
    testNow_ += interval;
    for (std::condition_variable* waiter : timedWaiters_) {
        waiter->notify_all();
    }
}

bool Clock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, LONGLONG deadline)
{
    if (Now() >= deadline) {
        return false;
    }
    auto registration = timedWaiters_.insert(&wake);
    if (testTime_) {
        wake.wait(lock);
    } else {
        auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline * 100));
        wake.wait_until(lock, until);
    }
    timedWaiters_.erase(registration);
    return Now() < deadline;
}

} // namespace nt

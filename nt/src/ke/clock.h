// The time that waits with a time-out are measured against. Real time by
// default; tests switch to a clock that moves only when they advance it.
#pragma once

#include "ntkernel.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace nt {

class Clock {
public:
    void UseTestTime();
    bool IsTestTime() const { return testTime_; }
    // Interrupt time in 100-nanosecond units.
    LONGLONG Now() const;
    // Moves test time forward and wakes every timed waiter; `lock` is the
    // dispatcher lock, held by the caller.
    void Advance(LONGLONG interval, std::unique_lock<std::mutex>& lock);
    // Sleeps on `wake` (under the dispatcher lock) until notified or until the
    // deadline passes; false once the deadline has passed.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, LONGLONG deadline);
    size_t TimedWaiters() const { return timedWaiters_.size(); }

private:
    bool testTime_ = false;
    LONGLONG testNow_ = 0;
    std::multiset<std::condition_variable*> timedWaiters_;
};

} // namespace nt

// The time that waits with a time-out are measured against. Real time by
// default; tests switch to a clock that moves only when they advance it.
#pragma once

#include "ke/wait_word.h"
#include "ntkernel.h"

#include <atomic>
#include <ctime>
#include <set>

namespace nt {

class Clock {
public:
    void UseTestTime();
    // Interrupt time in 100-nanosecond units; read without the dispatcher lock.
    LONGLONG Now() const;
    // The host moment a waiter sleeps until for `deadline`, in `moment`;
    // null for test time, which only Advance moves.
    const timespec* HostDeadline(LONGLONG deadline, timespec* moment) const;

    // The registry of timed waiters and Advance are guarded by the
    // dispatcher lock, which the caller holds.
    void AddTimedWaiter(WaitWord* waiter) { timedWaiters_.insert(waiter); }
    void RemoveTimedWaiter(WaitWord* waiter) { timedWaiters_.erase(timedWaiters_.find(waiter)); }
    size_t TimedWaiters() const { return timedWaiters_.size(); }
    // Moves test time forward; every timed waiter looks at it again.
    void Advance(LONGLONG interval);

private:
    bool testTime_ = false;
    // The value type without LONGLONG's alignment attribute, which a
    // template argument would drop.
    std::atomic<int64_t> testNow_{0};
    std::multiset<WaitWord*> timedWaiters_;
};

} // namespace nt

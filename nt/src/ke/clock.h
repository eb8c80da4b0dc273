// The time that waits with a time-out are measured against. Real time by
// default; tests switch to a clock that moves only when they advance it.
#pragma once

#include "ke/wait_word.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace nt {

class Clock {
public:
    void UseTestTime();
    // Interrupt time; read without the dispatcher lock.
    std::chrono::nanoseconds Now() const;
    // The moment of the monotonic clock a waiter sleeps until for
    // `deadline`; none for test time, which only Advance moves.
    std::optional<std::chrono::nanoseconds> HostDeadline(std::chrono::nanoseconds deadline) const;

    // The registry of timed waiters and Advance are guarded by the
    // dispatcher lock, which the caller holds.
    void AddTimedWaiter(WaitWord* waiter) { timedWaiters_.insert(waiter); }
    void RemoveTimedWaiter(WaitWord* waiter) { timedWaiters_.erase(timedWaiters_.find(waiter)); }
    size_t TimedWaiters() const { return timedWaiters_.size(); }
    // Moves test time forward; every timed waiter looks at it again.
    void Advance(std::chrono::nanoseconds interval);

private:
    bool testTime_ = false;
    // In nanoseconds, a count so that Advance can add to it in one step.
    std::atomic<int64_t> testNow_{0};
    std::multiset<WaitWord*> timedWaiters_;
};

} // namespace nt

#include "ke/wait_word.h"

#include "ke/monotonic_time.h"
#include "ke/runnable_threads.h"
#include "ke/wait_pace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nt {
namespace {

using std::chrono::nanoseconds;

constexpr int PollsPerCheck = 64;
// Pausing polls come first; after them each poll offers the processor to
// whatever else is ready on it, for the thread that was just woken to
// answer may well have been put there.
constexpr int PausingPolls = 1024;
// With no processor to spare, a waiter offers its own to the threads ready
// to run (the one that will answer among them) a few times before it
// sleeps: far cheaper than a sleep and a wake-up when the answer comes
// within those turns.
constexpr int HandOvers = 4;

uint32_t* Address(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while the word holds `expected`; false when the deadline, a
// moment of the monotonic clock, passed.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, std::optional<nanoseconds> deadline)
{
    timespec moment{};
    if (deadline) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*deadline);
        moment.tv_sec = static_cast<time_t>(seconds.count());
        moment.tv_nsec = static_cast<long>((*deadline - seconds).count());
    }
    long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline ? &moment : nullptr,
                          nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

// The waiter may be gone by now; a wake-up of a private futex only names
// the address, it does not touch it.
void FutexWake(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

// Whoever moves the word off Sleeping counts its waiter as runnable again,
// at once, so that others see a processor taken before the waiter runs.
void WaitWord::Satisfy()
{
    satisfiedAt_.store(MonotonicNow(), std::memory_order_relaxed);
    if (value_.exchange(SatisfiedValue, std::memory_order_acq_rel) == Sleeping) {
        RunnableThreads::Instance().Wakes();
        FutexWake(value_);
    }
}

void WaitWord::Nudge()
{
    uint32_t seen = value_.load(std::memory_order_relaxed);
    while (seen == Waiting || seen == Sleeping) {
        if (value_.compare_exchange_weak(seen, NudgedValue, std::memory_order_acq_rel)) {
            if (seen == Sleeping) {
                RunnableThreads::Instance().Wakes();
                FutexWake(value_);
            }
            return;
        }
    }
}

void WaitWord::SpinWhileWorthIt(nanoseconds end)
{
    for (int poll = 0;; ++poll) {
        if (value_.load(std::memory_order_acquire) != Waiting) {
            return;
        }
        if (!RunnableThreads::Instance().SpinningStealsNothing()) {
            // No processor to spare: hand this one over, and sleep if
            // that did not bring the answer.
            if (poll >= HandOvers) {
                return;
            }
            sched_yield();
            continue;
        }
        // The first polls look at the clock each time: a wait not worth
        // polling for ends its polls at once after any hand-over.
        if ((poll <= HandOvers || poll % PollsPerCheck == 0) && MonotonicNow() >= end) {
            return;
        }
        if (poll < PausingPolls) {
            __builtin_ia32_pause();
        } else {
            sched_yield();
        }
    }
}

WaitWord::Outcome WaitWord::Wait(std::optional<nanoseconds> deadline, bool spin)
{
    // Only a paced wait needs its start.
    const nanoseconds start = spin ? MonotonicNow() : nanoseconds(0);
    if (spin) {
        nanoseconds end = start + WaitPace::OfThisThread().SpinFor();
        if (deadline) {
            end = std::min(end, *deadline);
        }
        // With nothing worth polling for, the waiter still hands its
        // processor over before it sleeps when every processor is taken.
        SpinWhileWorthIt(end);
    }
    for (;;) {
        uint32_t seen = value_.load(std::memory_order_acquire);
        if (seen == SatisfiedValue) {
            if (spin) {
                WaitPace::OfThisThread().Record(satisfiedAt_.load(std::memory_order_relaxed) - start);
            }
            return Outcome::Satisfied;
        }
        if (seen == NudgedValue) {
            // A satisfaction that comes meanwhile wins: the loop sees it.
            if (value_.compare_exchange_strong(seen, Waiting, std::memory_order_acquire)) {
                return Outcome::Nudged;
            }
            continue;
        }
        if (seen == Waiting) {
            RunnableThreads::Instance().Sleeps();
            if (!value_.compare_exchange_weak(seen, Sleeping, std::memory_order_acquire)) {
                RunnableThreads::Instance().Wakes();
                continue;
            }
        }
        // Still Sleeping after a spurious return: asleep and counted so.
        if (!FutexWait(value_, Sleeping, deadline)) {
            seen = Sleeping;
            if (value_.compare_exchange_strong(seen, Waiting, std::memory_order_acquire)) {
                RunnableThreads::Instance().Wakes();
                return Outcome::TimedOut;
            }
        }
    }
}

} // namespace nt

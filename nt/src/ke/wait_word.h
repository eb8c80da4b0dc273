// The word one thread sleeps on until another satisfies it. A waiter whose
// thread's recent answers came within a few hundred microseconds first
// spins while a processor is free for whoever will answer it, or hands its
// processor over a few times when none is; otherwise, and once that is
// over, it sleeps on the word itself (a futex), so that a wake-up given
// before it sleeps is never lost.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace nt {

class WaitWord {
public:
    enum class Outcome { Satisfied, Nudged, TimedOut };

    // Starts a wait; only its own waiter arms the word, before any
    // satisfier or nudger can see it.
    void Arm() { value_.store(Waiting, std::memory_order_relaxed); }
    // Ends the wait for good.
    void Satisfy();
    // Has the waiter look again (the clock moved, the power goes) while it
    // still waits; one that is not waiting is left alone.
    void Nudge();
    bool Satisfied() const { return value_.load(std::memory_order_acquire) == SatisfiedValue; }

    // Waits until satisfied, nudged or, with `deadline`, until that moment
    // of the monotonic clock passes. With `spin`, polls first if that is worth it.
    Outcome Wait(std::optional<std::chrono::nanoseconds> deadline, bool spin);

private:
    static constexpr uint32_t Waiting = 0;
    static constexpr uint32_t SatisfiedValue = 1;
    static constexpr uint32_t Sleeping = 2;
    static constexpr uint32_t NudgedValue = 3;

    // Polls until the word moves or the monotonic clock reaches `end`.
    void SpinWhileWorthIt(std::chrono::nanoseconds end);

    std::atomic<uint32_t> value_{SatisfiedValue};
    // When Satisfy was called, on the monotonic clock: how long the wait
    // really took, whether or not the waiter slept through its end.
    std::atomic<std::chrono::nanoseconds> satisfiedAt_{};
    static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
                  "the futex system call needs a plain 32-bit word");
};

} // namespace nt

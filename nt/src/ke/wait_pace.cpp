#include "ke/wait_pace.h"

#include <algorithm>

namespace nt {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// A thread's first wait spins as long as a short answer takes.
constexpr nanoseconds FirstSpin = 20us;
// Answers typically later than this are slept for: a sleep and a wake-up
// cost some microseconds of processor time and of delay, a spin its whole
// length.
constexpr nanoseconds LongestWorthSpinning = 250us;
// Answers vary around the typical time by a little scheduling plus a share
// of their own length; a spin covers that much past it.
constexpr nanoseconds MinimumMargin = 5us;
constexpr int MarginShare = 4;
// A wait that outlasts this was idle, not working; it counts as this long,
// so one idle spell does not mark the next many waits as long ones.
constexpr nanoseconds LongestCounted = 1ms;
// Each wait moves the typical length a quarter of the way to its own.
constexpr int Smoothing = 4;

} // namespace

WaitPace& WaitPace::OfThisThread()
{
    thread_local WaitPace pace;
    return pace;
}

nanoseconds WaitPace::SpinFor() const
{
    if (typical_ < 0ns) {
        return FirstSpin;
    }
    if (typical_ > LongestWorthSpinning) {
        return 0ns;
    }
    return typical_ + MinimumMargin + typical_ / MarginShare;
}

void WaitPace::Record(nanoseconds took)
{
    took = std::clamp(took, 0ns, LongestCounted);
    typical_ = typical_ < 0ns ? took : typical_ + (took - typical_) / Smoothing;
}

} // namespace nt

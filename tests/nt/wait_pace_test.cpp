// Whether a thread's past waits make its next one spin, and for how long.
#include "ke/wait_pace.h"

#include <gmock/gmock.h>

namespace {

using namespace std::chrono_literals;
using nt::WaitPace;
using Nanoseconds = std::chrono::nanoseconds;

// Feeds a list of past wait times to a new `WaitPace` and returns it, so that a test can check the
// spin time it proposes next. Zero means sleeping at once.
WaitPace After(std::initializer_list<Nanoseconds> waits)
{
    WaitPace pace;
    for (Nanoseconds took : waits) {
        pace.Record(took);
    }
    return pace;
}

TEST(WaitPaceTest, AFirstWaitSpinsBriefly)
{
    EXPECT_GT(WaitPace().SpinFor(), 0ns);
    EXPECT_LE(WaitPace().SpinFor(), 50us);
}

TEST(WaitPaceTest, QuickAnswersAreSpunForALittleLongerThanTheyTook)
{
    // For waits of 200us the spin must lie between 200 and 410us; for waits of 0 it must still be
    // above zero and below 10us.
    for (Nanoseconds took : {Nanoseconds(0us), Nanoseconds(3us), Nanoseconds(30us), Nanoseconds(200us)}) {
        Nanoseconds spin = After({took, took, took}).SpinFor();
        EXPECT_GT(spin, took) << took.count();
        EXPECT_LT(spin, 2 * took + 10us) << took.count();
    }
}

TEST(WaitPaceTest, SlowAnswersAreSleptForAtOnce)
{
    for (Nanoseconds took : {Nanoseconds(400us), Nanoseconds(1ms), Nanoseconds(std::chrono::hours(1))}) {
        EXPECT_EQ(After({took, took, took}).SpinFor(), 0ns) << took.count();
    }
}

TEST(WaitPaceTest, OneLongWaitAmongQuickOnesFadesAfterAFewWaits)
{
    WaitPace pace = After({5us, 5us, 5us});
    pace.Record(std::chrono::hours(1));
    EXPECT_EQ(pace.SpinFor(), 0ns);
    // Twelve quick waits must be enough to outweigh the hour and bring spinning back.
    for (int i = 0; i < 12; ++i) {
        pace.Record(5us);
    }
    EXPECT_GT(pace.SpinFor(), 5us);
}

} // namespace

// Kernel events and waits as the NT kernel gives them: one waiter per
// signal of a synchronization event, every waiter and a lasting state for a
// notification event, time-outs on the test clock and on real time, and no
// wake-up lost whether the waiter spins or sleeps.
#include "nt/machine.h"
#include "tests/support/status_assertions.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using ::testing::Each;
using ::testing::IsEmpty;

// Far beyond anything a test advances the clock by, so that only a signal
// or the final release ends such a wait.
constexpr LONGLONG LongWait = -36000000000LL * 24; // a day, relative

class WaitsTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty()); }
    void Run(const std::function<void()>& work) { machine.RunAsSystem(work); }

    // Starts `count` threads that wait on `event` with a long time-out and
    // returns once all of them are listed as waiters.
    void StartWaiters(PKEVENT event, int count)
    {
        statuses = std::vector<std::atomic<NTSTATUS>>(count);
        for (auto& status : statuses) {
            status = STATUS_PENDING;
        }
        for (int i = 0; i < count; ++i) {
            waiters.emplace_back([this, event, i] {
                Run([&] {
                    LARGE_INTEGER timeout;
                    timeout.QuadPart = LongWait;
                    statuses[i] = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
                });
            });
        }
        machine.WaitForTimedWaiters(count);
    }
    // Ends the waits that are left with a time-out, so that a signal that
    // released no one shows as STATUS_TIMEOUT rather than as a hang.
    void FinishWaiters()
    {
        machine.AdvanceClock(std::chrono::hours(25));
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        waiters.clear();
    }
    std::vector<NTSTATUS> Statuses() const { return {statuses.begin(), statuses.end()}; }

    nt::Machine machine{nt::MachineOptions{true}};
    std::vector<std::thread> waiters;
    std::vector<std::atomic<NTSTATUS>> statuses;
};

TEST_F(WaitsTest, ASynchronizationEventReleasesOneWaiterPerSignalAndResets)
{
    constexpr int Waiters = 6;
    KEVENT event;
    Run([&] { KeInitializeEvent(&event, SynchronizationEvent, FALSE); });
    StartWaiters(&event, Waiters);
    // Each signal goes to a listed waiter and is not kept; one that
    // released two would leave the last signal without a waiter to take it.
    for (int i = 0; i < Waiters; ++i) {
        Run([&] {
            KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
            EXPECT_EQ(KeReadStateEvent(&event), 0) << "signal " << i;
        });
    }
    FinishWaiters();
    EXPECT_THAT(Statuses(), Each(STATUS_WAIT_0));
    Run([&] { EXPECT_EQ(KeReadStateEvent(&event), 0); });
}

TEST_F(WaitsTest, ANotificationEventReleasesEveryWaiterAndStaysSignalled)
{
    KEVENT event;
    Run([&] { KeInitializeEvent(&event, NotificationEvent, FALSE); });
    StartWaiters(&event, 5);
    Run([&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
    FinishWaiters();
    EXPECT_THAT(Statuses(), Each(STATUS_WAIT_0));
    Run([&] {
        EXPECT_EQ(KeReadStateEvent(&event), 1);
        LARGE_INTEGER now{};
        EXPECT_STATUS(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &now), STATUS_WAIT_0);
        EXPECT_EQ(KeResetEvent(&event), 1);
        EXPECT_STATUS(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &now), STATUS_TIMEOUT);
    });
}

TEST_F(WaitsTest, AZeroTimeOutTakesASignalThatIsThereAndWaitsForNone)
{
    Run([] {
        LARGE_INTEGER now{};
        KEVENT event;
        KeInitializeEvent(&event, SynchronizationEvent, TRUE);
        EXPECT_STATUS(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &now), STATUS_WAIT_0);
        EXPECT_EQ(KeReadStateEvent(&event), 0);
        EXPECT_STATUS(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &now), STATUS_TIMEOUT);
    });
}

TEST_F(WaitsTest, ATimedWaitEndsWhenTheTestClockPassesItsTimeOutAndNotBefore)
{
    KEVENT event;
    Run([&] { KeInitializeEvent(&event, SynchronizationEvent, FALSE); });
    NTSTATUS status = STATUS_PENDING;
    std::thread waiter([&] {
        Run([&] {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -10000000; // one second
            status = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        });
    });
    machine.WaitForTimedWaiters(1);
    machine.AdvanceClock(std::chrono::milliseconds(999));
    // Still listed after looking at the new time.
    machine.WaitForTimedWaiters(1);
    machine.AdvanceClock(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_STATUS(status, STATUS_TIMEOUT);
    // The wait that timed out took nothing: a later signal stays.
    Run([&] {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        EXPECT_EQ(KeReadStateEvent(&event), 1);
    });
}

TEST_F(WaitsTest, ASignalToATimedWaiterIsTakenOnceWhetherOrNotTheClockMoves)
{
    KEVENT event;
    Run([&] { KeInitializeEvent(&event, SynchronizationEvent, FALSE); });
    StartWaiters(&event, 1);
    machine.AdvanceClock(std::chrono::hours(1));
    Run([&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
    FinishWaiters();
    EXPECT_STATUS(statuses[0].load(), STATUS_WAIT_0);
    Run([&] { EXPECT_EQ(KeReadStateEvent(&event), 0); });
}

TEST_F(WaitsTest, SetAndResetReturnTheStateBeforeThemWhetherOrNotAWaiterWasThere)
{
    KEVENT event;
    Run([&] { KeInitializeEvent(&event, SynchronizationEvent, FALSE); });
    StartWaiters(&event, 1);
    Run([&] {
        // The waiter takes the signal; the event is left as it was.
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
        EXPECT_EQ(KeReadStateEvent(&event), 0);
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1);
        EXPECT_EQ(KeReadStateEvent(&event), 1);
        EXPECT_EQ(KeResetEvent(&event), 1);
        EXPECT_EQ(KeResetEvent(&event), 0);
        EXPECT_EQ(KeReadStateEvent(&event), 0);
    });
    FinishWaiters();
    EXPECT_STATUS(statuses[0].load(), STATUS_WAIT_0);
}

TEST(RealTimeWaitsTest, ATimeOutOnRealTimeEndsTheWaitOnceItHasPassed)
{
    nt::Machine machine;
    machine.RunAsSystem([] {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -200000; // 20 ms
        auto start = std::chrono::steady_clock::now();
        EXPECT_STATUS(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    });
}

// Pairs of threads hand a turn back and forth through two synchronization
// events, each player first holding the turn for `hold(turn)`. With more
// threads than processors most waits sleep. A lost wake-up stalls a pair
// for good, which the watchdog reports rather than letting the test hang.
void PlayTurns(int pairs, int turns, const std::function<std::chrono::microseconds(int)>& hold)
{
    nt::Machine machine;
    struct Pair {
        KEVENT ping;
        KEVENT pong;
    };
    std::vector<Pair> events(pairs);
    machine.RunAsSystem([&] {
        for (Pair& pair : events) {
            KeInitializeEvent(&pair.ping, SynchronizationEvent, FALSE);
            KeInitializeEvent(&pair.pong, SynchronizationEvent, FALSE);
        }
    });
    std::atomic<int> played{0};
    auto player = [&](PKEVENT mine, PKEVENT theirs, bool first) {
        machine.RunAsSystem([&] {
            for (int turn = 0; turn < turns; ++turn) {
                if (first || turn > 0) {
                    std::this_thread::sleep_for(hold(turn));
                    KeSetEvent(theirs, IO_NO_INCREMENT, FALSE);
                }
                EXPECT_STATUS(KeWaitForSingleObject(mine, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
                played.fetch_add(1);
            }
            KeSetEvent(theirs, IO_NO_INCREMENT, FALSE);
        });
    };
    std::vector<std::thread> threads;
    for (Pair& pair : events) {
        threads.emplace_back(player, &pair.ping, &pair.pong, true);
        threads.emplace_back(player, &pair.pong, &pair.ping, false);
    }
    const int total = pairs * 2 * turns;
    int seen = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (seen < total) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int now = played.load();
        if (now != seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "a wake-up was lost: %d of %d turns played, none for 30 seconds\n", seen, total);
            std::_Exit(1);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(played.load(), total);
}

TEST(RealTimeWaitsTest, TurnsPassedBetweenThreadsLoseNoWakeUp)
{
    PlayTurns(int(std::max(2u, std::thread::hardware_concurrency())), 2000,
              [](int) { return std::chrono::microseconds(0); });
}

// Turns held for irregular times, some answered at once and some well
// after, so that waiters go on switching between spinning first and
// sleeping at once.
TEST(RealTimeWaitsTest, WaitersThatSpinOnlyAtTimesLoseNoWakeUp)
{
    PlayTurns(4, 400, [](int turn) { return std::chrono::microseconds(turn % 5 < 2 ? 0 : 60 + 37 * (turn % 11)); });
}

} // namespace

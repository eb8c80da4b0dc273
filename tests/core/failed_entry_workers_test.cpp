// A failed entry frees the root that holds the slots, so every worker thread
// that a slot started must have ended before the entry returns.
#include "driver/core/driver_globals.h"
#include "tests/support/driver_machine.h"

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct WorkerFault {
    const char* name;
    // Slot starts whose thread reference fails, from the first slot on.
    unsigned failingStarts;
    bool takeControlLink;
    NTSTATUS entryStatus;
};

class FailedEntryWorkersTest : public ::testing::TestWithParam<WorkerFault> {};

TEST_P(FailedEntryWorkersTest, NoWorkerOutlivesTheRoot)
{
    const WorkerFault& fault = GetParam();
    nt::Machine machine;
    if (fault.takeControlLink) {
        test::TakeControlLinkName(machine);
    }
    // The first worker starts only once the entry has returned, or after a
    // while when the entry waits for it: a worker the entry leaves behind
    // then runs in a freed root, which the sanitizers report.
    std::mutex lock;
    std::condition_variable changed;
    bool entryReturned = false;
    machine.GetVerifier().BeforeCall("PspSystemThreadStartup", [&] {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return entryReturned; });
    });
    machine.GetVerifier().FailCall("ObReferenceObjectByHandle", STATUS_INSUFFICIENT_RESOURCES, 1, fault.failingStarts);
    NTSTATUS status = machine.LoadDriver(u"Korvane", test::KorvaneImage());
    {
        std::lock_guard guard(lock);
        entryReturned = true;
    }
    changed.notify_all();
    ASSERT_STATUS(status, fault.entryStatus);
    EXPECT_EQ(Globals.Root, nullptr);
    machine.GetVerifier().ClearFaults();
    machine.CheckQuiescent();
    EXPECT_THAT(machine.GetVerifier().Violations(), ::testing::IsEmpty());
    if (fault.takeControlLink) {
        test::ReturnControlLinkName(machine);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedEntryWorkersTest,
                         ::testing::Values(WorkerFault{"EverySlot", 10, false, STATUS_UNSUCCESSFUL},
                                           WorkerFault{"FirstSlotThenControlDevice", 1, true,
                                                       STATUS_OBJECT_NAME_COLLISION}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A failed entry frees the root that holds the slots, so every worker thread
// that a slot started must have ended before the entry returns.
#include "driver/core/driver_globals.h"
#include "tests/support/driver_machine.h"

#include <gmock/gmock.h>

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
    // The worker races the teardown: repeat so that a late worker shows.
    for (int round = 0; round < 8; ++round) {
        nt::Machine machine;
        if (fault.takeControlLink) {
            test::TakeControlLinkName(machine);
        }
        machine.GetVerifier().FailCall("ObReferenceObjectByHandle", STATUS_INSUFFICIENT_RESOURCES, 1,
                                       fault.failingStarts);
        ASSERT_EQ(machine.LoadDriver(u"Korvane", test::KorvaneImage()), fault.entryStatus);
        EXPECT_EQ(Globals.Root, nullptr);
        machine.GetVerifier().ClearFaults();
        machine.CheckQuiescent();
        EXPECT_THAT(machine.GetVerifier().Violations(), ::testing::IsEmpty());
        if (fault.takeControlLink) {
            test::ReturnControlLinkName(machine);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedEntryWorkersTest,
                         ::testing::Values(WorkerFault{"EverySlot", 10, false, STATUS_UNSUCCESSFUL},
                                           WorkerFault{"FirstSlotThenControlDevice", 1, true,
                                                       STATUS_OBJECT_NAME_COLLISION}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The driver's entry: the root object, the order of the module starts, and
// the teardown of a start that failed.
#include "driver/core/device_base.h"
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "driver/entry/driver_root.h"
#include "tests/support/driver_machine.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

// Compares whole lines, so a device is not found by the start of a longer name, and a link matches
// only together with its target.
bool HasObject(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Keeps each line with "Korvane" anywhere in it, so a link counts by its own name even when it
// points to another device, as the planted one in TakenControlLinkStopsEverySlotAgain does.
std::vector<std::string> DriverObjects(const nt::Machine& machine)
{
    std::vector<std::string> lines;
    for (const std::string& line : machine.DescribeNamespace()) {
        if (line.find("Korvane") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

class DriverEntryTest : public test::DriverMachineTest {};

TEST_F(DriverEntryTest, BuildsEveryObjectAndCannotBeUnloaded)
{
    std::vector<std::string> objects = machine.DescribeNamespace();
    EXPECT_TRUE(HasObject(objects, "Directory \\Device\\KorvaneShare"));
    EXPECT_TRUE(HasObject(objects, "Device \\Device\\KorvaneShare\\Control"));
    EXPECT_TRUE(HasObject(objects, "SymbolicLink \\??\\KorvaneShare -> \\Device\\KorvaneShare\\Control"));
    for (int slot = 0; slot < 10; ++slot) {
        std::string index = std::to_string(slot);
        EXPECT_TRUE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk" + index));
        EXPECT_TRUE(HasObject(objects,
                              "SymbolicLink \\??\\KorvaneShare_" + index + " -> \\Device\\KorvaneShare\\Disk" + index));
    }
    // Windows does not unload a driver that has no unload routine, so the null pointer is what
    // keeps this one loaded.
    EXPECT_EQ(machine.Driver()->DriverUnload, nullptr);
    // Each table entry, also for codes that no class handles, leads to the same routine, which
    // then chooses the handler.
    for (PDRIVER_DISPATCH entry : machine.Driver()->MajorFunction) {
        EXPECT_EQ(entry, &DispatchEntry);
    }
}

TEST_F(DriverEntryTest, ModulesRecordTheirStartsAndTheRootLeadsWithTheControlDevice)
{
    DriverRoot* root = Globals.Root;
    ASSERT_NE(root, nullptr);
    // Both sides are cast to void pointers because their types differ; what counts is that the
    // control device's object sits at offset 0 of the root.
    EXPECT_EQ(static_cast<void*>(root), static_cast<void*>(&root->Control.Object));
    EXPECT_STATUS(root->Admission.StartStatus, STATUS_SUCCESS);
    EXPECT_STATUS(root->Disks.StartStatus, STATUS_SUCCESS);
    EXPECT_STATUS(root->Control.StartStatus, STATUS_SUCCESS);
    // The image verifier has no start operation.
    EXPECT_STATUS(root->Verifier.StartStatus, STATUS_UNSUCCESSFUL);
    // The levels follow the start order: admission at 30, verifier at 31, disks at 32, control
    // device at 33. The failure tests below depend on the slots coming before the control device.
    EXPECT_EQ(root->Control.StartLevel, 33u);
    EXPECT_EQ(root->Disks.StartLevel, 32u);
    EXPECT_EQ(root->Verifier.StartLevel, 31u);
    EXPECT_EQ(root->Admission.StartLevel, 30u);
    EXPECT_EQ(root->Context.StartLevel, 0u);
    // These globals point into the root's own allocation, so none of them may be used once the
    // root is freed.
    EXPECT_EQ(Globals.Disks, &root->Disks.Object);
    EXPECT_EQ(Globals.Verifier, &root->Verifier.Object);
    EXPECT_EQ(Globals.Admission, &root->Admission.Object);
    EXPECT_EQ(Globals.Context, &root->Context.Object);
    EXPECT_EQ(Globals.Context->DriverObject, machine.Driver());
}

// A failed entry must leave nothing behind: the verifier's quiescence check
// runs against an empty checkpoint, so every block, handle and reference
// taken during the entry must be gone.
class FailedEntryTest : public ::testing::Test {
protected:
    // Runs after each failed load. Since no object with the driver's name may remain, a test that
    // plants one has to remove it before its body ends.
    void TearDown() override
    {
        machine.CheckQuiescent();
        EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty());
        EXPECT_THAT(DriverObjects(machine), IsEmpty());
        EXPECT_EQ(machine.GetVerifier().LivePoolBlocks(), 0u);
        EXPECT_EQ(Globals.Root, nullptr);
    }

    // Starts without the driver, so that a test can arm its fault before it calls LoadDriver.
    nt::Machine machine;
};

TEST_F(FailedEntryTest, RootAllocationFailureCreatesNothing)
{
    machine.GetVerifier().FailAllocation(1);
    EXPECT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(FailedEntryTest, EverySlotFailingFailsTheEntryBeforeTheControlDevice)
{
    // Fails calls 1 to 10, one for the worker thread of each slot. The entry answers
    // STATUS_UNSUCCESSFUL and not the injected status; a single slot that starts would be enough
    // for success, as the partial tests show.
    machine.GetVerifier().FailCall("PsCreateSystemThread", STATUS_INSUFFICIENT_RESOURCES, 1, 10);
    EXPECT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_UNSUCCESSFUL);
}

TEST_F(FailedEntryTest, DirectoryFailureStartsNoSlot)
{
    // Unlike the slots' failures, this injected status is returned by the entry unchanged.
    machine.GetVerifier().FailCall("ZwCreateDirectoryObject", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(FailedEntryTest, TakenControlLinkStopsEverySlotAgain)
{
    // With the name taken, the collision comes only when the control device makes its link, after
    // the slots have started, so the entry has running slots to stop.
    test::TakeControlLinkName(machine);
    EXPECT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_OBJECT_NAME_COLLISION);
    // The link that was there before is the only object left.
    EXPECT_EQ(DriverObjects(machine),
              std::vector<std::string>{"SymbolicLink \\??\\KorvaneShare -> \\Device\\Elsewhere"});
    // Must come before TearDown, which would count the planted link as left behind.
    test::ReturnControlLinkName(machine);
}

// The partial tests make their own machine because the driver stays loaded, which the teardown of
// FailedEntryTest would reject.
TEST(DriverEntryPartialTest, SomeSlotsFailingLeavesTheOthersRunning)
{
    nt::Machine machine;
    // The third and fourth slot cannot get their devices.
    machine.GetVerifier().FailCall("IoCreateDeviceSecure", STATUS_INSUFFICIENT_RESOURCES, 3, 2);
    ASSERT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_SUCCESS);
    std::vector<std::string> objects = machine.DescribeNamespace();
    EXPECT_FALSE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk2"));
    EXPECT_FALSE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk3"));
    EXPECT_TRUE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk4"));
    EXPECT_TRUE(HasObject(objects, "Device \\Device\\KorvaneShare\\Control"));
    // A failed slot keeps its place in the array: GetSlot still answers an object, but one without
    // a device.
    EXPECT_EQ(Globals.Disks->GetSlot(2)->GetDeviceObject(), nullptr);
    machine.CheckQuiescent();
    EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty());
}

TEST(DriverEntryPartialTest, ASlotWhoseNamesCannotBeReservedIsNeverStarted)
{
    // The root, then the first slot's device name and link name.
    for (unsigned failing : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing);
        // A fresh machine for each round starts the allocation count again, so 2 is the device
        // name and 3 the link name of slot 0 both times.
        nt::Machine machine;
        machine.GetVerifier().FailAllocation(failing);
        ASSERT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_SUCCESS);
        // Without this check the test could go on although no allocation had failed.
        ASSERT_TRUE(machine.GetVerifier().AllocationFailureDelivered());
        DiskDevice* slot = Globals.Disks->GetSlot(0);
        EXPECT_EQ(slot->GetDeviceObject(), nullptr);
        std::vector<std::string> objects = machine.DescribeNamespace();
        EXPECT_FALSE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk0"));
        EXPECT_TRUE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk1"));
        machine.CheckQuiescent();
        EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty());
    }
}

TEST(DriverEntryPartialTest, ControlDeviceAnsweringNotSupportedCountsAsAbsent)
{
    nt::Machine machine;
    // Ten slots first, then the control device.
    machine.GetVerifier().FailCall("IoCreateDeviceSecure", STATUS_NOT_SUPPORTED, 11);
    ASSERT_STATUS(machine.LoadDriver(u"Korvane", test::KorvaneImage()), STATUS_SUCCESS);
    // The status is recorded in the module although the entry succeeds, whereas a name collision
    // at the same module fails the whole entry.
    EXPECT_STATUS(Globals.Root->Control.StartStatus, STATUS_NOT_SUPPORTED);
    std::vector<std::string> objects = machine.DescribeNamespace();
    EXPECT_FALSE(HasObject(objects, "Device \\Device\\KorvaneShare\\Control"));
    EXPECT_TRUE(HasObject(objects, "Device \\Device\\KorvaneShare\\Disk9"));
    machine.CheckQuiescent();
    EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty());
}

} // namespace

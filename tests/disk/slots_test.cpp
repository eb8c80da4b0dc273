// The ten slots as the driver starts them, and a slot that stops with a
// request still on its way.
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "korvane_interface.h"
#include "tests/disk/disk_test.h"
#include "tests/support/slot_requests.h"

#include <gmock/gmock.h>

#include <future>
#include <thread>

namespace test {
namespace {

// Checks what the driver's disk slots show through their device objects: names, links and flags
// after the start, the state a mount writes to the device, and the end of a request overtaken by a
// stop. Requests are sent from the client process or through the fixture's Mount and Control, and
// the slot's worker completes them on its own thread. Hooks set with BeforeCall run on the thread
// that makes the named call, so a test can read that thread's state or hold it still.
class SlotsTest : public DiskTest {};

TEST_F(SlotsTest, EachSlotHasItsNamedDeviceLinkAndWorker)
{
    // Every worker has raised its priority once it first waits for work.
    machine.WaitForTimedWaiters(10);
    // The list is a snapshot, and has() compares whole lines, so a link that points to another
    // slot's device fails as well.
    std::vector<std::string> names = machine.DescribeNamespace();
    auto has = [&names](const std::string& line) { return std::find(names.begin(), names.end(), line) != names.end(); };
    ASSERT_EQ(Globals.Disks->SlotCount(), 10u);
    for (ULONG index = 0; index < 10; ++index) {
        SCOPED_TRACE(testing::Message() << "slot " << index);
        std::string device = "\\Device\\KorvaneShare\\Disk" + std::to_string(index);
        EXPECT_TRUE(has("Device " + device));
        EXPECT_TRUE(has("SymbolicLink \\??\\KorvaneShare_" + std::to_string(index) + " -> " + device));
        DiskDevice& slot = Slot(index);
        // Length counts bytes, not characters, hence the division by sizeof(WCHAR).
        std::u16string name(slot.GetDeviceName()->Buffer, slot.GetDeviceName()->Length / sizeof(WCHAR));
        EXPECT_EQ(std::string(name.begin(), name.end()), device);
        PDEVICE_OBJECT object = slot.GetDeviceObject();
        EXPECT_EQ(object->DeviceType, ULONG{FILE_DEVICE_DISK});
        EXPECT_EQ(object->Characteristics, ULONG{FILE_REMOVABLE_MEDIA | FILE_CHARACTERISTIC_PNP_DEVICE});
        EXPECT_TRUE(object->Flags & DO_DIRECT_IO);
        EXPECT_EQ(object->AlignmentRequirement, 0u);
        EXPECT_FALSE(slot.IsMounted());
    }
    // The worker completes what it carries out at its own priority.
    KPRIORITY completedAt = 0;
    machine.GetVerifier().BeforeCall("IofCompleteRequest",
                                     [&completedAt] { completedAt = KeQueryPriorityThread(KeGetCurrentThread()); });
    // Slot 0 was just seen unmounted, so this also shows that an unmount with nothing mounted
    // succeeds.
    client->Run([&] {
        IO_STATUS_BLOCK statusBlock{};
        EXPECT_STATUS(
            test::SendControl(Slot(0).GetDeviceObject(), IOCTL_SHARE_UNMOUNT, nullptr, 0, nullptr, 0, &statusBlock),
            STATUS_SUCCESS);
    });
    // 31 is the highest thread priority; a 0 left here would mean that the hook did not run.
    EXPECT_EQ(completedAt, 31);
    EXPECT_EQ(Globals.Disks->GetSlot(9), &Slot(9));
    EXPECT_EQ(Globals.Disks->GetSlot(10), nullptr);
    // The largest ULONG would be -1 in a signed comparison and so pass a check against the count
    // alone.
    EXPECT_EQ(Globals.Disks->GetSlot(0xFFFFFFFF), nullptr);
}

TEST_F(SlotsTest, AMountCarriesItsAlignmentAndReadOnlyStateToTheDevice)
{
    // The requirement is a mask: 7 asks for 8-byte alignment, 1 for 2-byte. The second mount
    // changes both values, so state left over from the first would show.
    MountRequest request = RamDiskRequest(0x10000);
    request.ReadOnly = 1;
    request.AlignmentRequirement = 7;
    ASSERT_STATUS(Mount(2, request).status, STATUS_SUCCESS);
    EXPECT_EQ(Slot(2).GetDeviceObject()->AlignmentRequirement, 7u);
    EXPECT_TRUE(Slot(2).GetDeviceObject()->Characteristics & FILE_READ_ONLY_DEVICE);
    ASSERT_STATUS(Control(2, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    request.ReadOnly = 0;
    request.AlignmentRequirement = 1;
    ASSERT_STATUS(Mount(2, request).status, STATUS_SUCCESS);
    EXPECT_EQ(Slot(2).GetDeviceObject()->AlignmentRequirement, 1u);
    EXPECT_FALSE(Slot(2).GetDeviceObject()->Characteristics & FILE_READ_ONLY_DEVICE);
}

TEST_F(SlotsTest, ARequestQueuedAsTheSlotStopsFindsNoMedia)
{
    ASSERT_STATUS(Mount(6, StoreRequest(MakeContainer("store", 0x10000), 0x10000)).status, STATUS_SUCCESS);
    // The worker is held inside one request while a second one is queued
    // and the slot is told to stop.
    std::promise<void> entered;
    std::promise<void> release;
    // The hook's lambda holds a copy of the future, which only a shared_future allows.
    std::shared_future<void> released = release.get_future().share();
    machine.GetVerifier().BeforeCall("ZwQueryInformationFile", [&entered, released] {
        entered.set_value();
        released.wait();
    });
    PDEVICE_OBJECT device = Slot(6).GetDeviceObject();
    struct InFlight {
        KEVENT done;
        IO_STATUS_BLOCK statusBlock;
        NTSTATUS sent;
    };
    // Both live outside the lambda that sends them, because their events and status blocks are
    // written after it has returned.
    InFlight held{};
    InFlight queued{};
    client->Run([&] {
        for (InFlight* request : {&held, &queued}) {
            KeInitializeEvent(&request->done, NotificationEvent, FALSE);
            PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_SHARE_CHECK_MEDIA, device, nullptr, 0, nullptr, 0, FALSE,
                                                     &request->done, &request->statusBlock);
            ASSERT_NE(irp, nullptr);
            request->sent = IofCallDriver(device, irp);
            if (request == &held) {
                // The second request is sent only once the worker sits in the hook, so it has to
                // wait in the queue.
                entered.get_future().wait();
            }
        }
    });
    // The stop gets its own thread so that this one stays free to release the worker; a stop that
    // waits for the held worker could not return otherwise.
    std::thread stopper([this] { machine.RunAsSystem([this] { Slot(6).StopSlot(); }); });
    // StopSlot has told the worker to stop once the slot is no longer mounted.
    while (Slot(6).IsMounted()) {
        std::this_thread::yield();
    }
    // Released any earlier, the worker could reach the queued request while the disk is still
    // mounted.
    release.set_value();
    stopper.join();
    EXPECT_STATUS(held.sent, STATUS_PENDING);
    EXPECT_STATUS(queued.sent, STATUS_PENDING);
    // The status blocks are valid only after the events are set, so both are awaited before either
    // is read.
    client->Run([&] {
        for (InFlight* request : {&held, &queued}) {
            KeWaitForSingleObject(&request->done, Executive, KernelMode, FALSE, nullptr);
        }
    });
    EXPECT_STATUS(queued.statusBlock.Status, STATUS_NO_MEDIA_IN_DEVICE);
    EXPECT_EQ(queued.statusBlock.Information, 0u);
    EXPECT_EQ(Slot(6).GetDeviceObject(), nullptr);
    // The stop unmounted the disk: the container is open to nobody.
    machine.CheckQuiescent();
    EXPECT_THAT(TakeViolations(), testing::IsEmpty());
}

} // namespace
} // namespace test

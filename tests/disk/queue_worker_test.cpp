// The slot's request handlers, its queue and its worker: what is answered
// at once, what waits for the worker, in which order, the periodic and
// requested flushes, and a worker that survives an exception.
#include "korvane_interface.h"
#include "tests/disk/disk_test.h"

#include <array>
#include <chrono>
#include <future>
#include <thread>

namespace test {
namespace {

// Mounts RAM disks and file-backed disks, sends them requests and compares the status, the
// information count and whether the request pended; a pended answer is taken as the sign that the
// worker handled it. QueueWorkerTest::Prepare brings a slot into a chosen state first, and the
// test bodies then use the calls inherited from DiskTest. Hooks on a named Zw call make the store
// fail, raise or block at a known point, which gives the tests a fixed order without sleeping. The
// idle flush test moves a test clock by hand, and waits for the workers' timed waits to be in
// place before it does so.
constexpr ULONGLONG DiskSize = 64 * 1024;

// IdleAfterReadOnly ends as unmounted as Idle does, but the slot has held a read-only disk. A
// write must then find no media; a read-only mark left over from that mount would show as
// STATUS_MEDIA_WRITE_PROTECTED.
enum class SlotState { Idle, IdleAfterReadOnly, RamDisk, ReadOnlyFile, WritableFile };

class QueueWorkerTest : public DiskTest {
protected:
    explicit QueueWorkerTest(nt::MachineOptions options = {}) : DiskTest(options) {}

    void Prepare(ULONG slot, SlotState state)
    {
        // The container is made for every state, even those that mount no file. Its name carries
        // the slot number, so slot 0 is backed by "store0", the name under which tests later count
        // flushes or resize the file.
        MountRequest file = StoreRequest(MakeContainer("store" + std::to_string(slot), DiskSize), DiskSize);
        switch (state) {
        case SlotState::Idle:
            return;
        case SlotState::IdleAfterReadOnly:
            file.ReadOnly = 1;
            ASSERT_STATUS(Mount(slot, file).status, STATUS_SUCCESS);
            ASSERT_STATUS(Control(slot, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
            return;
        case SlotState::RamDisk:
            ASSERT_STATUS(Mount(slot, RamDiskRequest(DiskSize)).status, STATUS_SUCCESS);
            return;
        case SlotState::ReadOnlyFile:
            file.ReadOnly = 1;
            ASSERT_STATUS(Mount(slot, file).status, STATUS_SUCCESS);
            return;
        case SlotState::WritableFile:
            ASSERT_STATUS(Mount(slot, file).status, STATUS_SUCCESS);
            return;
        }
    }
};

enum class Kind { Read, Write, Flush, Unmount };

// The status alone cannot tell who answered: a flush of a RAM disk and one of a writable file disk
// both succeed, and just the pended field sets them apart.
struct HandlerCase {
    const char* name;
    SlotState state;
    Kind kind;
    ULONG length;
    NTSTATUS status;
    bool pended;
};

TEST_F(QueueWorkerTest, HandlersAnswerWhatNeedsNoStoreAtOnce)
{
    const HandlerCase cases[] = {
        {"empty read of a mounted disk", SlotState::RamDisk, Kind::Read, 0, STATUS_SUCCESS, false},
        {"empty write of a mounted disk", SlotState::RamDisk, Kind::Write, 0, STATUS_SUCCESS, false},
        {"read of an idle slot", SlotState::Idle, Kind::Read, 512, STATUS_NO_MEDIA_IN_DEVICE, false},
        {"write of an idle slot", SlotState::Idle, Kind::Write, 512, STATUS_NO_MEDIA_IN_DEVICE, false},
        {"write of an idle slot last mounted read-only", SlotState::IdleAfterReadOnly, Kind::Write, 512,
         STATUS_NO_MEDIA_IN_DEVICE, false},
        {"write of a read-only disk", SlotState::ReadOnlyFile, Kind::Write, 512, STATUS_MEDIA_WRITE_PROTECTED, false},
        {"flush of an idle slot", SlotState::Idle, Kind::Flush, 0, STATUS_SUCCESS, false},
        {"flush of a RAM disk", SlotState::RamDisk, Kind::Flush, 0, STATUS_SUCCESS, false},
        {"flush of a read-only disk", SlotState::ReadOnlyFile, Kind::Flush, 0, STATUS_SUCCESS, false},
        // A writable file-backed disk answers a flush once its store is flushed.
        {"flush of a writable file disk", SlotState::WritableFile, Kind::Flush, 0, STATUS_SUCCESS, true},
        {"read of a mounted disk", SlotState::RamDisk, Kind::Read, 512, STATUS_SUCCESS, true},
        {"unmount of an idle slot", SlotState::Idle, Kind::Unmount, 0, STATUS_SUCCESS, true},
    };
    ULONG slot = 0;
    for (const HandlerCase& row : cases) {
        SCOPED_TRACE(row.name);
        Prepare(slot, row.state);
        // The empty transfers still pass a valid buffer, so their answer depends on the length of
        // 0 and not on a null pointer. No row asks for more than these 512 bytes.
        Bytes buffer(512, 0);
        Answer answer{};
        switch (row.kind) {
        case Kind::Read:
            answer = Read(slot, 0, buffer.data(), row.length);
            break;
        case Kind::Write:
            answer = Write(slot, 0, buffer.data(), row.length);
            break;
        case Kind::Flush:
            answer = Flush(slot);
            break;
        case Kind::Unmount:
            answer = Control(slot, IOCTL_SHARE_UNMOUNT);
            break;
        }
        EXPECT_STATUS(answer.status, row.status);
        EXPECT_EQ(answer.pended, row.pended);
        // Information counts bytes delivered: 512 for the read of a mounted disk, and 0 for
        // failures, flushes, unmounts and the empty transfers.
        EXPECT_EQ(answer.information, NT_SUCCESS(row.status) && row.kind == Kind::Read ? row.length : 0u);
        // Leaves the slot idle for a later row. This succeeds on slots that hold no disk too, as
        // the last row of the table also expects.
        EXPECT_STATUS(Control(slot, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        // Slots run from 0 to 9. The twelve rows use each once, and the last two come round to
        // slots 0 and 1 again, which works because every row ends unmounted.
        slot = (slot + 1) % 10;
    }
}

TEST_F(QueueWorkerTest, FlushesAndShutdownReachTheWritableStoreOnly)
{
    Prepare(0, SlotState::WritableFile);
    Prepare(1, SlotState::ReadOnlyFile);
    ASSERT_STATUS(Flush(0).status, STATUS_SUCCESS);
    EXPECT_EQ(machine.FlushCount(HostPath("store0")), 1u) << "the flush was done when it completed";
    // Shutdown flushes store0 a second time without a request from the test. The slot stays
    // mounted and goes on answering, which the failing flush further down depends on.
    machine.Shutdown();
    EXPECT_EQ(machine.FlushCount(HostPath("store0")), 2u);
    EXPECT_EQ(machine.FlushCount(HostPath("store1")), 0u);
    // The flush request tells how the store's flush ended.
    machine.GetVerifier().FailCall("ZwFlushBuffersFile", STATUS_IO_DEVICE_ERROR);
    EXPECT_STATUS(Flush(0).status, STATUS_IO_DEVICE_ERROR);
    EXPECT_TRUE(Slot(0).IsMounted());
}

TEST_F(QueueWorkerTest, CheckMediaUnmountsADiskWhoseStoreBecameEmpty)
{
    Prepare(0, SlotState::RamDisk);
    Prepare(1, SlotState::WritableFile);
    EXPECT_STATUS(Control(0, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_SUCCESS);
    EXPECT_STATUS(Control(1, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_SUCCESS);
    EXPECT_STATUS(Control(2, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_NO_MEDIA_IN_DEVICE);

    // A query that fails tells its status and leaves the disk mounted.
    machine.GetVerifier().FailCall("ZwQueryInformationFile", STATUS_IO_DEVICE_ERROR);
    EXPECT_STATUS(Control(1, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_IO_DEVICE_ERROR);
    EXPECT_TRUE(Slot(1).IsMounted());

    // The host file is cut to nothing while slot 1 still has it mounted, so the next check finds a
    // store of size 0.
    std::filesystem::resize_file(HostPath("store1"), 0);
    // The same request that finds the empty store also unmounts the disk and reports that there is
    // no media.
    EXPECT_STATUS(Control(1, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_NO_MEDIA_IN_DEVICE);
    EXPECT_FALSE(Slot(1).IsMounted());
    Bytes buffer(512);
    Answer read = Read(1, 0, buffer.data(), 512);
    EXPECT_STATUS(read.status, STATUS_NO_MEDIA_IN_DEVICE);
    // With the disk gone, the read is turned away by the handler and does not wait for the worker.
    EXPECT_FALSE(read.pended);
}

// A control request sent the way another driver sends one, left to complete
// while the sender goes on.
struct InFlight {
    // The event and the status block are written when the request completes, so an InFlight must
    // stay alive and in place until Finish has returned.
    KEVENT done;
    IO_STATUS_BLOCK statusBlock;
    // What IofCallDriver returned. If that is STATUS_PENDING, the final status is in statusBlock,
    // and may be read only after the event is signalled.
    NTSTATUS sent;
};

void Send(PDEVICE_OBJECT device, ULONG code, InFlight& request)
{
    // A notification event stays signalled once set, so Finish may be called long after the
    // completion, and in any order among several requests.
    KeInitializeEvent(&request.done, NotificationEvent, FALSE);
    request.statusBlock = {};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, nullptr, 0, FALSE, &request.done,
                                             &request.statusBlock);
    ASSERT_NE(irp, nullptr);
    request.sent = IofCallDriver(device, irp);
}

NTSTATUS Finish(InFlight& request)
{
    // A request that did not pend already has its final status. The wait for a pended one has no
    // timeout, so a request that is never completed hangs the test.
    if (request.sent == STATUS_PENDING) {
        KeWaitForSingleObject(&request.done, Executive, KernelMode, FALSE, nullptr);
        return request.statusBlock.Status;
    }
    return request.sent;
}

TEST_F(QueueWorkerTest, QueuedRequestsCompleteInTheOrderTheyArrived)
{
    Prepare(7, SlotState::WritableFile);
    // The worker is held inside a first request until A, B and C are queued.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared_future can be copied into the hook below, which a plain future could not.
    std::shared_future<void> released = release.get_future().share();
    // Runs on the worker just before its store query: it reports that the worker has arrived, then
    // blocks it. A promise can be set only once, so the test relies on the hook firing for a
    // single call, although later check-media requests query the store too.
    machine.GetVerifier().BeforeCall("ZwQueryInformationFile", [&entered, released] {
        entered.set_value();
        released.wait();
    });
    std::array<InFlight, 4> requests{};
    std::array<NTSTATUS, 4> outcomes{};
    PDEVICE_OBJECT device = Slot(7).GetDeviceObject();
    // Sending and finishing share one Run, since a request from IoBuildDeviceIoControlRequest
    // belongs to the thread that built it.
    client->Run([&] {
        Send(device, IOCTL_SHARE_CHECK_MEDIA, requests[0]);
        // Without this wait the worker might not have taken the first request yet, and the next
        // three would not be certain to queue up behind a busy worker.
        entered.get_future().wait();
        // Check-media succeeds only before the unmount, and fails after it:
        // any other order shows in the outcomes.
        Send(device, IOCTL_SHARE_CHECK_MEDIA, requests[1]);
        Send(device, IOCTL_SHARE_UNMOUNT, requests[2]);
        Send(device, IOCTL_SHARE_CHECK_MEDIA, requests[3]);
        release.set_value();
        for (size_t i = 0; i < requests.size(); ++i) {
            outcomes[i] = Finish(requests[i]);
        }
    });
    for (const InFlight& request : requests) {
        EXPECT_STATUS(request.sent, STATUS_PENDING);
    }
    EXPECT_STATUS(outcomes[0], STATUS_SUCCESS);
    EXPECT_STATUS(outcomes[1], STATUS_SUCCESS);
    EXPECT_STATUS(outcomes[2], STATUS_SUCCESS);
    EXPECT_STATUS(outcomes[3], STATUS_NO_MEDIA_IN_DEVICE);
    EXPECT_FALSE(Slot(7).IsMounted());
}

TEST_F(QueueWorkerTest, AnExceptionInARequestFailsItOnceAndTheWorkerGoesOn)
{
    Prepare(3, SlotState::WritableFile);
    Bytes buffer(512);
    // The exception strikes in the worker's store read. The requester gets
    // STATUS_DRIVER_INTERNAL_ERROR and not the exception code, and the second read succeeds
    // because the worker is still running and the disk still mounted.
    machine.GetVerifier().RaiseInCall("ZwReadFile", STATUS_ACCESS_VIOLATION);
    Answer failed = Read(3, 0, buffer.data(), 512);
    EXPECT_STATUS(failed.status, STATUS_DRIVER_INTERNAL_ERROR);
    EXPECT_EQ(failed.information, 0u);
    EXPECT_STATUS(Read(3, 0, buffer.data(), 512).status, STATUS_SUCCESS);
    EXPECT_TRUE(Slot(3).IsMounted());
}

class IdleFlushTest : public QueueWorkerTest {
protected:
    IdleFlushTest() : QueueWorkerTest(nt::MachineOptions{.testClock = true}) {}

    // The store's flush count once it reaches `count`, or what it is after
    // a generous wait for the worker to get there.
    unsigned long FlushesReaching(const std::string& store, unsigned long count)
    {
        // Up to 20000 sleeps of at least 1 ms give the worker 20 seconds or more of real time,
        // independent of the test clock. The count returned may exceed the one asked for, so
        // comparing for equality also catches a surplus flush.
        for (int attempt = 0; attempt < 20000 && machine.FlushCount(HostPath(store)) < count; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return machine.FlushCount(HostPath(store));
    }
};

TEST_F(IdleFlushTest, AWritableFileDiskIsFlushedAfter120SecondsWithoutRequests)
{
    Prepare(0, SlotState::WritableFile);
    Prepare(1, SlotState::ReadOnlyFile);
    Prepare(2, SlotState::RamDisk);
    // The clock may move only once the ten workers are in their timed waits; a wait begun after
    // the move would count its 120 seconds from a later moment.
    machine.WaitForTimedWaiters(10);
    machine.AdvanceClock(std::chrono::seconds(119));
    machine.WaitForTimedWaiters(10);
    EXPECT_EQ(machine.FlushCount(HostPath("store0")), 0u);

    machine.AdvanceClock(std::chrono::seconds(1));
    EXPECT_EQ(FlushesReaching("store0", 1), 1u);
    // Requests through each worker show that it is past its wake-up.
    for (ULONG slot : {0u, 1u, 2u}) {
        EXPECT_STATUS(Control(slot, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_SUCCESS);
    }
    // These counts are conclusive only now: a worker that has answered a later request is done
    // with its wake-up, so a wrong or second flush would already be counted.
    EXPECT_EQ(machine.FlushCount(HostPath("store0")), 1u);
    EXPECT_EQ(machine.FlushCount(HostPath("store1")), 0u);

    // A request starts the 120 seconds again.
    machine.WaitForTimedWaiters(10);
    machine.AdvanceClock(std::chrono::seconds(119));
    // Counted from the start, the requests at 120 s put the next flush at 240 s, and this one at
    // 239 s moves it to 359 s. At 358 s the count is therefore still 1, and one more second brings
    // the second flush.
    EXPECT_STATUS(Control(0, IOCTL_SHARE_CHECK_MEDIA).status, STATUS_SUCCESS);
    machine.WaitForTimedWaiters(10);
    machine.AdvanceClock(std::chrono::seconds(119));
    machine.WaitForTimedWaiters(10);
    EXPECT_EQ(machine.FlushCount(HostPath("store0")), 1u);
    machine.AdvanceClock(std::chrono::seconds(1));
    EXPECT_EQ(FlushesReaching("store0", 2), 2u);
}

} // namespace
} // namespace test

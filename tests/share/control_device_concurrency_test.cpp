// Clients mounting at the same moment: each successful mount gets a slot of
// its own, and one handle is bound at most once.
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "korvane_interface.h"
#include "tests/share/signed_client.h"
#include "tests/support/slot_requests.h"

#include <gmock/gmock.h>

#include <functional>
#include <set>
#include <thread>

// Stands in for the slot's worker, to force an order on its queue.
class DiskQueueProbe {
public:
    // Counts the waiting requests without taking any off, holding QueueLock so that nobody relinks
    // entries during the walk. The result is a snapshot and may be outdated once the lock is
    // released, so a caller that needs a stable count must know that nobody is draining the queue.
    static size_t Queued(DiskDevice& disk)
    {
        KIRQL irql;
        KeAcquireSpinLock(&disk.QueueLock, &irql);
        size_t count = 0;
        // The list is circular with the queue's own head as its end mark: an empty queue points
        // back to the head and counts 0.
        for (PLIST_ENTRY entry = disk.RequestQueue.Flink; entry != &disk.RequestQueue; entry = entry->Flink) {
            ++count;
        }
        KeReleaseSpinLock(&disk.QueueLock, irql);
        return count;
    }

    // Runs the waiting requests on the calling thread, oldest first, until the removal returns
    // null. The lock is taken for each removal only, so ProcessRequest runs without it.
    static void ServeQueue(DiskDevice& disk)
    {
        while (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&disk.RequestQueue, &disk.QueueLock)) {
            disk.ProcessRequest(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry));
        }
    }

    static bool HoldsRamDisk(DiskDevice& disk) { return ReadUCharAcquire(&disk.RamDisk) != 0; }
};

namespace {

class ControlDeviceConcurrencyTest : public test::SignedClientTest {};

TEST_F(ControlDeviceConcurrencyTest, ConcurrentClientsLandOnDifferentSlots)
{
    constexpr int Clients = 6;
    std::vector<std::unique_ptr<nt::Process>> processes;
    for (int i = 0; i < Clients; ++i) {
        processes.push_back(
            machine.CreateProcess(u"\\Device\\HarddiskVolume1\\Programs\\client.exe", nt::Token::StandardUser()));
    }
    std::vector<ShareClient> shares(Clients);
    // 99 lies outside the slot range, so a slot number that was never written shows up in the
    // checks.
    std::vector<ULONG> slots(Clients, 99);
    std::vector<NTSTATUS> results(Clients, STATUS_PENDING);
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        // Each thread writes only the elements at its own index, and the vectors do not grow any
        // more, so no lock is needed. The index is captured by value because the loop goes on
        // changing it.
        threads.emplace_back([&, i] { results[i] = Mount(*processes[i], shares[i], RamMount(), &slots[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<ULONG> distinct;
    for (int i = 0; i < Clients; ++i) {
        EXPECT_STATUS(results[i], STATUS_SUCCESS);
        distinct.insert(slots[i]);
    }
    // The set drops duplicates: two clients given the same slot would leave five entries instead
    // of six.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(Clients));
    for (int i = 0; i < Clients; ++i) {
        processes[i]->Run([&] { shares[i].Close(); });
        processes[i]->End();
    }
}

TEST_F(ControlDeviceConcurrencyTest, TwoMountsOnOneHandleBindItOnce)
{
    MountRequest request;
    std::string error;
    ASSERT_TRUE(BuildMountRequest(RamMount(), request, error));
    ShareClient share;
    // The handle is opened once, before the race. The fixture's Mount helper opens the share
    // itself, so it cannot be used for two mounts through one handle.
    client->Run([&] { ASSERT_STATUS(share.Open(), STATUS_SUCCESS); });
    NTSTATUS results[2] = {STATUS_PENDING, STATUS_PENDING};
    ULONG slots[2] = {99, 99};
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
        racers[i] = std::thread([&, i] { client->Run([&] { results[i] = share.Mount(request, &slots[i]); }); });
    }
    for (std::thread& racer : racers) {
        racer.join();
    }
    int winners = (results[0] == STATUS_SUCCESS) + (results[1] == STATUS_SUCCESS);
    EXPECT_EQ(winners, 1);
    EXPECT_THAT(results, ::testing::Contains(STATUS_DEVICE_ALREADY_ATTACHED));
    // The statuses alone would not show a loser that had mounted a second slot before it was
    // refused; counting the mounted slots does.
    int mounted = 0;
    for (ULONG slot = 0; slot < DiskSlotCount; ++slot) {
        mounted += SlotMounted(slot);
    }
    EXPECT_EQ(mounted, 1);
    client->Run([&] { share.Close(); });
}

TEST_F(ControlDeviceConcurrencyTest, AHandleKeepsTheSerialOfItsOwnMountWhenTheSlotIsRemountedBehindIt)
{
    test::PretendAdmitted(*client);
    MakeContainer("store", 0x10000);
    MountOptions first = FileMount("store", 0x10000);
    // Without this flag the close at the end would unmount nothing, and the last check would hold
    // whichever serial the handle had kept.
    first.unmountOnClose = true;
    MountRequest request;
    MountRequest remount;
    std::string error;
    ASSERT_TRUE(BuildMountRequest(first, request, error));
    ASSERT_TRUE(BuildMountRequest(RamMount(), remount, error));

    // No slot is mounted yet, so the mount lands in slot 0; the check of the returned slot below
    // confirms it.
    DiskDevice& disk = *Globals.Disks->GetSlot(0);
    // Spins on the hook's thread, which is the worker while it opens the store. The worker cannot
    // drain the queue meanwhile, so the count can reach the wanted number and stay there.
    auto waitForQueued = [&](size_t count) {
        while (DiskQueueProbe::Queued(disk) < count) {
            std::this_thread::yield();
        }
    };
    NTSTATUS unmounted = STATUS_PENDING;
    NTSTATUS remounted = STATUS_PENDING;
    std::thread unmounter;
    std::thread remounter;
    // Each sender blocks until its request is served, hence a thread for each. The threads get
    // pointers to locals of this test, which stay valid because both are joined before it returns.
    auto send = [this](ULONG code, void* input, ULONG length, NTSTATUS* result) {
        client->Run([&] {
            DeviceHandle handle;
            ASSERT_STATUS(handle.Open(DiskDeviceLink(0)), STATUS_SUCCESS);
            *result = handle.Control(code, input, length, nullptr, 0);
        });
    };
    // The worker serves both before the client's thread hears of the first
    // mount: at that mount's completion, the first one after it is mounted
    // (the store's own requests complete before).
    std::function<void()> serveQueueOnceMounted = [&] {
        if (!disk.IsMounted()) {
            machine.GetVerifier().BeforeCall("IofCompleteRequest", serveQueueOnceMounted);
            return;
        }
        DiskQueueProbe::ServeQueue(disk);
    };
    // While the worker opens the first mount's store, an unmount and a new
    // mount of the slot queue up behind it.
    machine.GetVerifier().BeforeCall("ZwCreateFile", [&] {
        unmounter = std::thread(send, IOCTL_SHARE_UNMOUNT, nullptr, 0, &unmounted);
        // Waiting for the unmount to be queued before the remount starts fixes their order. The
        // other way round, the remount would reach a slot that still holds the first mount.
        waitForQueued(1);
        remounter = std::thread(send, IOCTL_SHARE_MOUNT, &remount, sizeof remount, &remounted);
        waitForQueued(2);
        machine.GetVerifier().BeforeCall("IofCompleteRequest", serveQueueOnceMounted);
    });
    ShareClient share;
    ULONG slot = 99;
    client->Run([&] {
        ASSERT_STATUS(share.Open(), STATUS_SUCCESS);
        EXPECT_STATUS(share.Mount(request, &slot), STATUS_SUCCESS);
    });
    // Both results are written by these threads, so they may be read only after the joins.
    unmounter.join();
    remounter.join();
    EXPECT_EQ(slot, 0u);
    EXPECT_STATUS(unmounted, STATUS_SUCCESS);
    EXPECT_STATUS(remounted, STATUS_SUCCESS);
    ASSERT_TRUE(disk.IsMounted());
    // The first mount is backed by a file and the second by memory, so a RAM disk in the slot
    // proves that the remount is the one now mounted.
    ASSERT_TRUE(DiskQueueProbe::HoldsRamDisk(disk));
    // Closing the first mount's handle leaves the later mount alone.
    client->Run([&] { share.Close(); });
    EXPECT_TRUE(disk.IsMounted());
}

} // namespace

// Clients mounting at the same moment: each successful mount gets a slot of
// its own, and one handle is bound at most once.
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "tests/share/signed_client.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>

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
    std::vector<client::ShareClient> shares(Clients);
    std::vector<ULONG> slots(Clients, 99);
    std::vector<NTSTATUS> results(Clients, STATUS_PENDING);
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i] { results[i] = Mount(*processes[i], shares[i], RamMount(), &slots[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<ULONG> distinct;
    for (int i = 0; i < Clients; ++i) {
        EXPECT_EQ(results[i], STATUS_SUCCESS);
        distinct.insert(slots[i]);
    }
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
    ASSERT_TRUE(client::BuildMountRequest(RamMount(), &request, &error));
    client::ShareClient share;
    client->Run([&] { ASSERT_EQ(share.Open(), STATUS_SUCCESS); });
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
    int mounted = 0;
    for (ULONG slot = 0; slot < DiskSlotCount; ++slot) {
        mounted += SlotMounted(slot);
    }
    EXPECT_EQ(mounted, 1);
    client->Run([&] { share.Close(); });
}

} // namespace

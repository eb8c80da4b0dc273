/*
 * Gives the share tests a loaded driver, a signed client program and short ways to mount a disk. A
 * host directory serves as volume C:, so a container written there by MakeContainer can be opened
 * by the driver under the path that FileMount builds. Mount turns such options into a request and
 * sends it from inside the given process, and SlotMounted asks the driver directly. SetUp must
 * have run to its end before a test uses the client, and TearDown empties the slots while the
 * driver is still loaded.
 */
#include "tests/share/signed_client.h"

#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "tests/admission/image_check_fixture.h"

#include <filesystem>

namespace test {

SignedClientTest::SignedClientTest()
{
    EXPECT_STATUS(machine.MountVolume(u'C', directory.Path()), STATUS_SUCCESS);
}

void SignedClientTest::SetUp()
{
    // Comes before the base SetUp, so a skipped test never loads the driver and its client stays
    // null, which TearDown checks.
    REQUIRE_BUILT_IN_SIGNING_KEY();
    DriverMachineTest::SetUp();
    std::filesystem::create_directories(directory / "Programs");
    WriteHostFile(directory / "Programs" / "client.exe", SignedSyntheticImage());
}

void SignedClientTest::TearDown()
{
    if (client == nullptr) {
        return; // skipped before the driver was loaded
    }
    // Unmount what a test left mounted, as an admitted client.
    client->Run([] {
        for (ULONG slot = 0; slot < DiskSlotCount; ++slot) {
            if (Globals.Disks->GetSlot(slot)->IsMounted()) {
                DiskClient disk;
                disk.Open(slot);
                disk.Unmount();
            }
        }
    });
    DriverMachineTest::TearDown();
}

void SignedClientTest::MakeContainer(const std::string& name, uint64_t size)
{
    // The file is longer than the disk by ContainerDataOffset, so the last byte of a disk of the
    // given size still lies inside it.
    Bytes contents(ContainerDataOffset + size, 0);
    const unsigned char magic[] = {'v', 'r', 'o', 'K'};
    std::copy(std::begin(magic), std::end(magic), contents.begin());
    WriteHostFile(directory / name, contents);
}

MountOptions SignedClientTest::FileMount(const std::string& name, uint64_t size, uint32_t cipherType,
                                         std::vector<uint8_t> key)
{
    MountOptions options;
    // Each byte of the name becomes one UTF-16 unit, so names must be plain ASCII.
    options.backingPath = u"\\??\\C:\\" + std::u16string(name.begin(), name.end());
    options.diskSize = size;
    options.dataOffset = ContainerDataOffset;
    options.headerOffset = 0;
    options.cipherType = cipherType;
    options.key = std::move(key);
    return options;
}

MountOptions SignedClientTest::RamMount(uint64_t size)
{
    MountOptions options;
    options.ramDisk = true;
    options.diskSize = size;
    return options;
}

// Opens the share and leaves it open even when the mount fails, so the caller has to close it in
// the same process. If the options do not form a valid request, the test fails and the share is
// never opened.
NTSTATUS SignedClientTest::Mount(nt::Process& process, ShareClient& share, const MountOptions& options, ULONG* slot)
{
    MountRequest request;
    std::string error;
    if (!BuildMountRequest(options, request, error)) {
        ADD_FAILURE() << error;
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    process.Run([&] {
        EXPECT_STATUS(share.Open(), STATUS_SUCCESS);
        status = share.Mount(request, slot);
    });
    return status;
}

bool SignedClientTest::SlotMounted(ULONG slot) const
{
    return Globals.Disks->GetSlot(slot)->IsMounted();
}

} // namespace test

// A machine with the driver loaded, a host directory as volume C: and a
// client process whose image on that volume carries a valid signature block.
#pragma once

#include "client/library/disk_client.h"
#include "client/library/mount_options.h"
#include "client/library/share_client.h"
#include "tests/support/driver_machine.h"
#include "tests/support/host_files.h"
#include "tests/support/temporary_directory.h"

namespace test {

class SignedClientTest : public DriverMachineTest {
protected:
    SignedClientTest();
    void SetUp() override;
    void TearDown() override;

    // A container of `size` data bytes after a 4096-byte header area, the
    // magic at 0; reachable as \??\C:\<name>.
    void MakeContainer(const std::string& name, uint64_t size);
    MountOptions FileMount(const std::string& name, uint64_t size, uint32_t cipherType = 0,
                           std::vector<uint8_t> key = {});
    MountOptions RamMount(uint64_t size = 0x10000);
    // Mounts through a new control-device handle of `process`; the handle
    // stays open in `share` and the slot goes to `slot`.
    NTSTATUS Mount(nt::Process& process, ShareClient& share, const MountOptions& options, ULONG* slot);
    bool SlotMounted(ULONG slot) const;

    TemporaryDirectory directory;
};

constexpr uint64_t ContainerDataOffset = 4096;

} // namespace test

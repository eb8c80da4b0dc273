// A machine with the driver loaded, volume C: on a host directory of the
// test's own, and a client that the admission already knows: the setting
// of the disk slot tests. Mounts and transfers go the way a client sends
// them, through the native services on the slot's link.
#pragma once

#include "driver/disk/disk_device.h"
#include "korvane_interface.h"
#include "tests/support/driver_machine.h"
#include "tests/support/host_files.h"
#include "tests/support/status_assertions.h"
#include "tests/support/temporary_directory.h"

#include <string>

namespace test {

struct Answer {
    NTSTATUS status;
    ULONG_PTR information;
    bool pended; // the disk queued the request for its worker
};

// A mount record for a RAM disk of `size` bytes, no cipher, no mount point.
MountRequest RamDiskRequest(ULONGLONG size);
// A mount record for a container file or drive at NT path `path`.
MountRequest StoreRequest(const std::u16string& path, ULONGLONG diskSize, ULONGLONG dataOffset = 0,
                          ULONGLONG headerOffset = 0);
void SetKey(MountRequest& request, ULONG cipherType, const Bytes& key);
void SetMountPoint(MountRequest& request, const std::u16string& mountPoint);

class DiskTest : public DriverMachineTest {
protected:
    explicit DiskTest(nt::MachineOptions options = {}) : DriverMachineTest(options) {}
    void SetUp() override;
    // Unmounts every slot still running, then checks that the driver gave
    // everything back.
    void TearDown() override;

    // A container file of `size` zero bytes on volume C: with the magic at
    // `headerOffset`; answers its NT path.
    std::u16string MakeContainer(const std::string& name, ULONGLONG size, ULONGLONG headerOffset = 0);
    std::filesystem::path HostPath(const std::string& name) const { return volume / name; }

    Answer Mount(ULONG slot, const MountRequest& request, ULONG inputLength = sizeof(MountRequest),
                 ULONG outputLength = sizeof(ULONG), ULONG* answeredSlot = nullptr);
    Answer Control(ULONG slot, ULONG code);
    Answer Read(ULONG slot, ULONGLONG offset, void* buffer, ULONG length);
    Answer Write(ULONG slot, ULONGLONG offset, const void* buffer, ULONG length);
    Answer Flush(ULONG slot);

    DiskDevice& Slot(ULONG index);

    TemporaryDirectory volume;
};

} // namespace test

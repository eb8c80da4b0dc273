/*
 * Builds mount records and sends requests to the disk slots for the tests that derive from
 * DiskTest. Each request runs as the client process, opens the slot by its link, sends one
 * operation and takes the status, information and pended flag from the outcome of the last
 * request. The handle is local to that one call, so a mount has to outlast it for later reads and
 * writes to find the disk. SetUp mounts the host directory as C: before the driver's own set-up,
 * and TearDown unmounts the slots before the base class checks what is left.
 */
#include "tests/disk/disk_test.h"

#include "client/library/disk_client.h"
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "korvane_interface.h"
#include "nt/request_outcome.h"
#include "tests/support/slot_requests.h"

#include <algorithm>

namespace test {
namespace {

// Zeroes the whole field first, so a shorter path ends in zeros. The path must be shorter than
// MountPathCharacters to keep a terminator, as the copy has no bound of its own.
void CopyPath(WCHAR* field, const std::u16string& path)
{
    std::fill(field, field + MountPathCharacters, u'\0');
    std::copy(path.begin(), path.end(), field);
}

// Call it right after the request and while the handle is open, since any later request would
// replace the outcome. When the open failed, it is the open that the answer describes.
Answer LastAnswer(NTSTATUS status)
{
    const nt::RequestOutcome& outcome = nt::LastRequestOutcome();
    return {status, outcome.information, outcome.pended};
}

} // namespace

MountRequest RamDiskRequest(ULONGLONG size)
{
    MountRequest request{};
    request.RamDisk = 1;
    request.DiskSize = size;
    return request;
}

MountRequest StoreRequest(const std::u16string& path, ULONGLONG diskSize, ULONGLONG dataOffset, ULONGLONG headerOffset)
{
    MountRequest request{};
    request.DiskSize = diskSize;
    request.DataOffset = dataOffset;
    request.HeaderOffset = headerOffset;
    CopyPath(request.BackingPath, path);
    return request;
}

// The length is in bytes, and the key must fit the record's Key field, since the copy is as long
// as the key.
void SetKey(MountRequest& request, ULONG cipherType, const Bytes& key)
{
    request.CipherType = cipherType;
    request.KeyLength = static_cast<ULONG>(key.size());
    std::copy(key.begin(), key.end(), request.Key);
}

void SetMountPoint(MountRequest& request, const std::u16string& mountPoint)
{
    request.CreateMountPoint = 1;
    CopyPath(request.MountPoint, mountPoint);
}

void DiskTest::SetUp()
{
    ASSERT_STATUS(machine.MountVolume(u'C', volume.Path()), STATUS_SUCCESS);
    DriverMachineTest::SetUp();
    PretendAdmitted(*client);
}

void DiskTest::TearDown()
{
    for (ULONG slot = 0; slot < DiskSlotCount; ++slot) {
        // A slot that a test stopped has no device left to ask.
        if (Slot(slot).GetDeviceObject() != nullptr) {
            // Slots that were never mounted must answer success too, so the loop need not know
            // which ones a test used.
            EXPECT_STATUS(Control(slot, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        }
    }
    DriverMachineTest::TearDown();
}

std::u16string DiskTest::MakeContainer(const std::string& name, ULONGLONG size, ULONGLONG headerOffset)
{
    Bytes contents(size, 0);
    const unsigned char magic[] = {'v', 'r', 'o', 'K'};
    // The magic is written only where all four bytes fit. A header offset equal to the size, for
    // example, gives a container of zeros without magic.
    if (headerOffset + sizeof magic <= size) {
        std::copy(magic, magic + sizeof magic, contents.begin() + static_cast<std::ptrdiff_t>(headerOffset));
    }
    WriteHostFile(volume / name, contents);
    // Widens the name character by character, which is right for ASCII names only.
    return u"\\??\\C:\\" + std::u16string(name.begin(), name.end());
}

Answer DiskTest::Mount(ULONG slot, const MountRequest& request, ULONG inputLength, ULONG outputLength,
                       ULONG* answeredSlot)
{
    MountRequest buffer = request;
    Answer answer{};
    client->Run([&] {
        DeviceHandle disk;
        NTSTATUS status = disk.Open(DiskDeviceLink(slot));
        if (NT_SUCCESS(status)) {
            // One buffer serves as input and output, so the answered slot number overwrites the
            // start of the record. Working on a copy keeps the caller's request intact for another
            // mount.
            status = disk.Control(IOCTL_SHARE_MOUNT, &buffer, inputLength, &buffer, outputLength);
        }
        answer = LastAnswer(status);
    });
    if (answeredSlot != nullptr) {
        // Copied whatever the status was; after a failure these bytes need not be a slot number.
        std::memcpy(answeredSlot, &buffer, sizeof *answeredSlot);
    }
    return answer;
}

Answer DiskTest::Control(ULONG slot, ULONG code)
{
    Answer answer{};
    client->Run([&] {
        DeviceHandle disk;
        NTSTATUS status = disk.Open(DiskDeviceLink(slot));
        if (NT_SUCCESS(status)) {
            status = disk.Control(code, nullptr, 0, nullptr, 0);
        }
        answer = LastAnswer(status);
    });
    return answer;
}

Answer DiskTest::Read(ULONG slot, ULONGLONG offset, void* buffer, ULONG length)
{
    Answer answer{};
    client->Run([&] {
        DiskClient disk;
        NTSTATUS status = disk.Open(slot);
        if (NT_SUCCESS(status)) {
            status = disk.Read(offset, buffer, length);
        }
        answer = LastAnswer(status);
    });
    return answer;
}

Answer DiskTest::Write(ULONG slot, ULONGLONG offset, const void* buffer, ULONG length)
{
    Answer answer{};
    client->Run([&] {
        DiskClient disk;
        NTSTATUS status = disk.Open(slot);
        if (NT_SUCCESS(status)) {
            status = disk.Write(offset, buffer, length);
        }
        answer = LastAnswer(status);
    });
    return answer;
}

Answer DiskTest::Flush(ULONG slot)
{
    Answer answer{};
    client->Run([&] {
        DiskClient disk;
        NTSTATUS status = disk.Open(slot);
        if (NT_SUCCESS(status)) {
            status = disk.Flush();
        }
        answer = LastAnswer(status);
    });
    return answer;
}

// The index must be a valid slot, as the pointer is dereferenced unchecked, and the reference
// lasts only as long as the driver's root.
DiskDevice& DiskTest::Slot(ULONG index)
{
    return *Globals.Disks->GetSlot(index);
}

} // namespace test

// The whole road of a mount: a signed client opens the control device, the
// first free slot mounts, the handle remembers it, and the disk serves
// reads and writes through its own device.
#include "driver/core/driver_globals.h"
#include "driver/core/pool_tag.h"
#include "driver/disk/disk_array.h"
#include "driver/disk/slot_control.h"
#include "driver/share/share_handle_record.h"
#include "korvane_interface.h"
#include "nt/host_storage.h"
#include "tests/share/signed_client.h"
#include "tests/support/slot_requests.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

using test::Bytes;
using test::ContainerDataOffset;

// WriteAndReadBack expects this length from the disk it opens, so it suits only mounts made with
// this size, not those with RamMount's default.
constexpr uint64_t DiskSize = 0x20000;

// Gives repeatable bytes, so that a test can build the same data or key again. The product i * 131
// repeats every 256 bytes; adding i >> 9 makes neighbouring 512-byte blocks differ. With seed 5,
// byte 0 is 35 and byte 512 is 36. A length of zero gives an empty buffer, which serves as the key
// of cipher type 0.
Bytes Pattern(size_t length, unsigned seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    }
    return bytes;
}

class ControlDeviceTest : public test::SignedClientTest {
protected:
    // Writes and reads back through the disk device; the bytes that reach
    // the store are returned for the caller's own checks.
    void WriteAndReadBack(ULONG slot, uint64_t offset, const Bytes& data)
    {
        // A failed ASSERT inside this lambda leaves only the lambda: the failure is recorded, but
        // the calling test goes on.
        client->Run([&] {
            DiskClient disk;
            ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
            ULONG_PTR written = 0;
            ASSERT_STATUS(disk.Write(offset, data.data(), static_cast<ULONG>(data.size()), &written), STATUS_SUCCESS);
            EXPECT_EQ(written, data.size());
            // The flush has to succeed between the write and the read, so the path of all three
            // requests is covered on each kind of store.
            ASSERT_STATUS(disk.Flush(), STATUS_SUCCESS);
            Bytes back(data.size());
            ULONG_PTR read = 0;
            ASSERT_STATUS(disk.Read(offset, back.data(), static_cast<ULONG>(back.size()), &read), STATUS_SUCCESS);
            EXPECT_EQ(read, data.size());
            EXPECT_EQ(back, data);
            uint64_t length = 0;
            EXPECT_STATUS(disk.Length(&length), STATUS_SUCCESS);
            EXPECT_EQ(length, DiskSize);
            EXPECT_STATUS(disk.Close(), STATUS_SUCCESS);
        });
    }

    // Closes the share inside the process that opened it, since a handle is valid only there.
    // Whether the slot stays mounted afterwards depends on the handle's auto-unmount flag.
    void CloseShare(nt::Process& process, ShareClient& share)
    {
        process.Run([&] { EXPECT_STATUS(share.Close(), STATUS_SUCCESS); });
    }
};

struct CipherCase {
    uint32_t type;
    size_t keyBytes;
};

// Pairs each cipher type with a key length it accepts. Type 0 has no key and must leave the stored
// bytes as they were written; the others must change them.
const CipherCase Ciphers[] = {{0, 0}, {1, 13}, {2, 16}, {3, 32}, {4, 16}};

TEST_F(ControlDeviceTest, ContainerFilesMountUnderEveryCipherAndKeepTheirData)
{
    for (const CipherCase& cipher : Ciphers) {
        SCOPED_TRACE(cipher.type);
        // Each type gets a container of its own, so data left by one cipher cannot satisfy the
        // check of the next.
        std::string name = "disk" + std::to_string(cipher.type) + ".img";
        MakeContainer(name, DiskSize);
        Bytes key = Pattern(cipher.keyBytes, 99);
        MountOptions options = FileMount(name, DiskSize, cipher.type, key);
        ShareClient share;
        ULONG slot = 99;
        ASSERT_STATUS(Mount(*client, share, options, &slot), STATUS_SUCCESS);
        ASSERT_LT(slot, 10u);
        Bytes data = Pattern(4096, cipher.type);
        WriteAndReadBack(slot, 8192, data);
        CloseShare(*client, share);
        // The unmount goes through the disk's own device, and the container is read from the host
        // only after it, when the slot has let go of the file.
        client->Run([&] {
            DiskClient disk;
            ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
            EXPECT_STATUS(disk.Unmount(), STATUS_SUCCESS);
            disk.Close();
        });
        EXPECT_FALSE(SlotMounted(slot));
        Bytes stored = test::ReadHostFile(directory / name);
        // Disk offsets count from the data offset, so the 4096 bytes written at disk offset 8192
        // lie at ContainerDataOffset + 8192 in the file.
        Bytes region(stored.begin() + ContainerDataOffset + 8192, stored.begin() + ContainerDataOffset + 8192 + 4096);
        if (cipher.type == 0) {
            EXPECT_EQ(region, data);
        } else {
            EXPECT_NE(region, data);
        }
        // Mounted again with the same key, the data reads back.
        ASSERT_STATUS(Mount(*client, share, options, &slot), STATUS_SUCCESS);
        // The share was closed above and opened again by Mount, which matters because a handle
        // binds only once. Nothing is written in this round, so matching data can only come from
        // the container.
        client->Run([&] {
            DiskClient disk;
            ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
            Bytes back(4096);
            ASSERT_STATUS(disk.Read(8192, back.data(), 4096), STATUS_SUCCESS);
            EXPECT_EQ(back, data);
            EXPECT_STATUS(disk.Unmount(), STATUS_SUCCESS);
            disk.Close();
            share.Close();
        });
    }
}

TEST_F(ControlDeviceTest, RamDisksAndPhysicalDrivesMountToo)
{
    // The drive image has the layout that MakeContainer gives a file: the same four leading bytes,
    // zeros, and DiskSize bytes after the data offset.
    test::WriteHostFile(directory / "drive.bin", Bytes(ContainerDataOffset + DiskSize, 0));
    Bytes withMagic = test::ReadHostFile(directory / "drive.bin");
    withMagic[0] = 'v';
    withMagic[1] = 'r';
    withMagic[2] = 'o';
    withMagic[3] = 'K';
    test::WriteHostFile(directory / "drive.bin", withMagic);
    // The drive number has to agree with the one in the backing path below, and it is the number
    // the disk reports at the end of the test.
    ASSERT_STATUS(machine.AttachPhysicalDrive(3, directory / "drive.bin"), STATUS_SUCCESS);

    MountOptions drive;
    drive.backingPath = u"\\??\\physicaldrive3";
    drive.diskSize = DiskSize;
    drive.dataOffset = ContainerDataOffset;
    drive.cipherType = 4;
    drive.key = Pattern(16, 3);
    ShareClient driveShare;
    ULONG driveSlot = 99;
    ASSERT_STATUS(Mount(*client, driveShare, drive, &driveSlot), STATUS_SUCCESS);
    WriteAndReadBack(driveSlot, 0, Pattern(8192, 5));

    MountOptions ram = RamMount(DiskSize);
    ram.cipherType = 2;
    // The cipher table uses 16 bytes for type 2; 24 bytes here show that this type takes more than
    // one key length.
    ram.key = Pattern(24, 4);
    ShareClient ramShare;
    ULONG ramSlot = 99;
    ASSERT_STATUS(Mount(*client, ramShare, ram, &ramSlot), STATUS_SUCCESS);
    // The drive is still mounted at this point, so the RAM disk has to land in another slot.
    EXPECT_NE(ramSlot, driveSlot);
    // Covers the end of the disk: the write starts at 0x1F000 and its 4096 bytes end exactly at
    // 0x20000, the disk's size.
    WriteAndReadBack(ramSlot, DiskSize - 4096, Pattern(4096, 6));

    client->Run([&] {
        DeviceHandle disk;
        ASSERT_STATUS(disk.Open(DiskDeviceLink(driveSlot), GENERIC_READ), STATUS_SUCCESS);
        STORAGE_DEVICE_NUMBER number{};
        ASSERT_STATUS(disk.Control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number),
                      STATUS_SUCCESS);
        // The answer is the number of the backing drive, not the number of the slot that serves
        // it.
        EXPECT_EQ(number.DeviceNumber, 3u);
        disk.Close();
        driveShare.Close();
        ramShare.Close();
    });
}

TEST_F(ControlDeviceTest, UnsignedClientIsRefusedAndNothingMounts)
{
    // The image is 8192 equal bytes and carries no signature.
    test::WriteHostFile(directory / "Programs" / "plain.exe", Bytes(8192, 0x4D));
    auto plain = machine.CreateProcess(u"\\Device\\HarddiskVolume1\\Programs\\plain.exe", nt::Token::StandardUser());
    ShareClient share;
    ULONG slot = 99;
    // The helper expects the open to succeed, so the refusal comes with the mount request and not
    // with the open.
    EXPECT_STATUS(Mount(*plain, share, RamMount(), &slot), STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER);
    // A refused mount must leave the caller's slot number alone.
    EXPECT_EQ(slot, 99u);
    for (ULONG index = 0; index < 10; ++index) {
        EXPECT_FALSE(SlotMounted(index));
    }
    CloseShare(*plain, share);
}

TEST_F(ControlDeviceTest, TenSlotsFullAnswersUnsuccessful)
{
    // The shares are kept open until the end, each on a handle of its own, because one handle can
    // bind only one mount.
    std::vector<std::unique_ptr<ShareClient>> shares;
    for (ULONG index = 0; index < 10; ++index) {
        shares.push_back(std::make_unique<ShareClient>());
        ULONG slot = 99;
        ASSERT_STATUS(Mount(*client, *shares.back(), RamMount(), &slot), STATUS_SUCCESS);
        // Slots are handed out from the lowest free number upwards, so the mount at each index
        // gets exactly that slot.
        EXPECT_EQ(slot, index);
    }
    ShareClient one;
    ULONG slot = 99;
    // The eleventh mount is valid in itself and fails only because no slot is free. Its handle was
    // opened all the same and has to be closed.
    EXPECT_STATUS(Mount(*client, one, RamMount(), &slot), STATUS_UNSUCCESSFUL);
    CloseShare(*client, one);
    for (auto& share : shares) {
        CloseShare(*client, *share);
    }
}

TEST_F(ControlDeviceTest, AMountNoSlotCanTakeIsOfferedToEachFreeSlot)
{
    ShareClient first;
    ULONG slot = 99;
    ASSERT_STATUS(Mount(*client, first, RamMount(), &slot), STATUS_SUCCESS);
    ASSERT_EQ(slot, 0u);
    // The file is never created, so the mount fails in whichever slot tries it. The size 0x123400
    // differs from the 0x10000 of the mounted RAM disk, so the size a slot holds afterwards tells
    // whether it was offered the attempt.
    MountOptions missing = FileMount("missing.img", 0x123400);
    ShareClient share;
    EXPECT_STATUS(Mount(*client, share, missing, &slot), STATUS_UNSUCCESSFUL);
    // Every free slot took the attempt in, and keeps its size; the mounted one did not.
    EXPECT_EQ(Globals.Disks->GetSlot(0)->GetDiskSize(), 0x10000u);
    for (ULONG index = 1; index < 10; ++index) {
        EXPECT_EQ(Globals.Disks->GetSlot(index)->GetDiskSize(), 0x123400u) << index;
        EXPECT_FALSE(SlotMounted(index));
    }
    CloseShare(*client, share);
    CloseShare(*client, first);
}

TEST_F(ControlDeviceTest, RequestLengthsAndOutputAreExact)
{
    MountRequest request;
    std::string error;
    ASSERT_TRUE(BuildMountRequest(RamMount(), request, error));
    client->Run([&] {
        DeviceHandle control;
        ASSERT_STATUS(control.Open(u"\\??\\KorvaneShare", GENERIC_READ), STATUS_SUCCESS);
        // Starts at a value that no reply here gives, so that a count left unwritten would fail
        // the checks below.
        ULONG_PTR information = 77;
        // One byte short of the record is refused. The same handle then mounts successfully, so a
        // rejected request does not use up its single binding.
        EXPECT_STATUS(control.Control(IOCTL_SHARE_MOUNT, &request, sizeof request - 1, nullptr, 0, &information),
                      STATUS_INVALID_PARAMETER);
        // No output buffer: the mount succeeds and reports nothing.
        EXPECT_STATUS(control.Control(IOCTL_SHARE_MOUNT, &request, sizeof request, nullptr, 0, &information),
                      STATUS_SUCCESS);
        EXPECT_EQ(information, 0u);
        control.Close();
        DeviceHandle second;
        ASSERT_STATUS(second.Open(u"\\??\\KorvaneShare", GENERIC_READ), STATUS_SUCCESS);
        ULONG slot = 77;
        EXPECT_STATUS(second.Control(IOCTL_SHARE_MOUNT, &request, sizeof request, &slot, sizeof slot, &information),
                      STATUS_SUCCESS);
        // The reply is one ULONG, hence four bytes. Slot 1 shows that the first mount still holds
        // slot 0 although its handle has been closed.
        EXPECT_EQ(information, 4u);
        EXPECT_EQ(slot, 1u);
        second.Close();
    });
}

TEST_F(ControlDeviceTest, AHandleBindsOnceEvenAfterItsSlotWasUnmounted)
{
    ShareClient share;
    ULONG slot = 99;
    ASSERT_STATUS(Mount(*client, share, RamMount(), &slot), STATUS_SUCCESS);
    MountRequest request;
    std::string error;
    ASSERT_TRUE(BuildMountRequest(RamMount(), request, error));
    // The slot is unmounted through the disk device, without going through the share handle, whose
    // record of the mount therefore stays. The second mount is refused even though slots are free.
    client->Run([&] {
        DiskClient disk;
        ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
        ASSERT_STATUS(disk.Unmount(), STATUS_SUCCESS);
        disk.Close();
        ULONG again = 99;
        EXPECT_STATUS(share.Mount(request, &again), STATUS_DEVICE_ALREADY_ATTACHED);
        share.Close();
    });
}

TEST_F(ControlDeviceTest, AutoUnmountFollowsTheHandlesFlag)
{
    // The settings are the 4-byte values sent after the mount, in order; none means that the flag
    // given with the mount decides.
    struct Case {
        bool atMount;
        std::vector<std::vector<UCHAR>> settings;
        bool unmountedAtClose;
    };
    // The last value sent wins. In the last case the mount sets the flag, the first setting clears
    // it and the second sets it again, so the close unmounts.
    const Case cases[] = {
        {false, {}, false},
        {true, {}, true},
        {false, {{1, 0, 0, 0}}, true},
        {true, {{0, 0, 0, 0}}, false},
        {true, {{0, 0, 0, 0}, {1, 0, 0, 0}}, true},
    };
    for (const Case& c : cases) {
        MountOptions options = RamMount();
        options.unmountOnClose = c.atMount;
        ShareClient share;
        ULONG slot = 99;
        ASSERT_STATUS(Mount(*client, share, options, &slot), STATUS_SUCCESS);
        client->Run([&] {
            for (const auto& setting : c.settings) {
                EXPECT_STATUS(setting[0] != 0 ? share.SetAutoUnmount(true) : share.SetAutoUnmount(false),
                              STATUS_SUCCESS);
            }
            share.Close();
        });
        EXPECT_EQ(SlotMounted(slot), !c.unmountedAtClose) << c.atMount << " " << c.settings.size();
        // Frees the slot for the next case where the close left it mounted. The statuses go
        // unchecked because in the other cases the slot is already empty.
        client->Run([&] {
            DiskClient disk;
            disk.Open(slot);
            disk.Unmount();
            disk.Close();
        });
    }
}

TEST_F(ControlDeviceTest, ControlRequestsOnAPlainHandleOrOfOtherKinds)
{
    client->Run([&] {
        DeviceHandle control;
        ASSERT_STATUS(control.Open(u"\\??\\KorvaneShare", GENERIC_READ), STATUS_SUCCESS);
        UCHAR on[4] = {1, 0, 0, 0};
        // The handle is open but has mounted nothing, so there is no mount whose flag could
        // change.
        EXPECT_STATUS(control.Control(IOCTL_SHARE_SET_AUTO_UNMOUNT, on, 4, nullptr, 0), STATUS_NO_MEDIA_IN_DEVICE);
        // These codes are refused on the control device whatever they do elsewhere; the unmount
        // code, for one, is served by the disk's device.
        for (ULONG code : {IOCTL_SHARE_PROBE, IOCTL_SHARE_UNMOUNT, IOCTL_SHARE_CHECK_MEDIA, 0x80004414u}) {
            EXPECT_STATUS(control.Control(code, nullptr, 0, nullptr, 0), STATUS_NOT_SUPPORTED) << std::hex << code;
        }
        control.Close();
    });
    ShareClient share;
    ULONG slot = 99;
    ASSERT_STATUS(Mount(*client, share, RamMount(), &slot), STATUS_SUCCESS);
    client->Run([&] {
        UCHAR on[4] = {1, 0, 0, 0};
        // Three bytes are refused and four accepted. The accepted request takes effect on the
        // handle, as the unmounted slot after the close shows.
        EXPECT_STATUS(share.Handle().Control(IOCTL_SHARE_SET_AUTO_UNMOUNT, on, 3, nullptr, 0),
                      STATUS_INVALID_PARAMETER);
        EXPECT_STATUS(share.Handle().Control(IOCTL_SHARE_SET_AUTO_UNMOUNT, on, 4, nullptr, 0), STATUS_SUCCESS);
        share.Close();
    });
    EXPECT_FALSE(SlotMounted(slot));
}

TEST_F(ControlDeviceTest, AStaleHandleLeavesALaterMountAlone)
{
    MountOptions options = RamMount();
    // With the flag set, the stale handle does ask for an unmount when it closes. Without it, the
    // later mount would survive for the wrong reason.
    options.unmountOnClose = true;
    ShareClient stale;
    ULONG slot = 99;
    ASSERT_STATUS(Mount(*client, stale, options, &slot), STATUS_SUCCESS);
    client->Run([&] {
        DiskClient disk;
        ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
        ASSERT_STATUS(disk.Unmount(), STATUS_SUCCESS);
        disk.Close();
    });
    ShareClient later;
    ULONG laterSlot = 99;
    ASSERT_STATUS(Mount(*client, later, RamMount(), &laterSlot), STATUS_SUCCESS);
    // The test needs both mounts in the same slot: only then would an unmount by slot number alone
    // hit the wrong one. The freed slot is the lowest free one, so it is taken again.
    ASSERT_EQ(laterSlot, slot);
    CloseShare(*client, stale);
    EXPECT_TRUE(SlotMounted(slot));
    CloseShare(*client, later);
}

TEST_F(ControlDeviceTest, TheDisksUnmountIgnoresItsInputAndTheGuardedOneIsNotForUserMode)
{
    MountOptions options = RamMount();
    MountRequest request;
    std::string error;
    ASSERT_TRUE(BuildMountRequest(options, request, error));
    ShareClient share;
    ULONG slot = 99;
    ASSERT_STATUS(Mount(*client, share, options, &slot), STATUS_SUCCESS);
    // The serial of the slot's first mount, which this one is.
    ULONG64 serial = 1;
    client->Run([&] {
        DiskClient disk;
        ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
        DeviceHandle handle;
        ASSERT_STATUS(handle.Open(DiskDeviceLink(slot)), STATUS_SUCCESS);
        // Only the control device's own unmount names a mount, and user mode
        // cannot send it.
        EXPECT_STATUS(handle.Control(IOCTL_SHARE_UNMOUNT_SERIAL, &serial, sizeof serial, nullptr, 0),
                      STATUS_INVALID_DEVICE_REQUEST);
        // The serial sent was the right one for this mount, so the refusal concerns the request
        // itself and not its value.
        EXPECT_TRUE(SlotMounted(slot));
        // A client that sends its mount record along still unmounts.
        EXPECT_STATUS(handle.Control(IOCTL_SHARE_UNMOUNT, &request, sizeof request, nullptr, 0), STATUS_SUCCESS);
        // After this the slot is empty, and the next request shows that unmounting an empty slot
        // also succeeds, this time with 8 bytes of input instead of a whole mount record.
        EXPECT_FALSE(SlotMounted(slot));
        EXPECT_STATUS(handle.Control(IOCTL_SHARE_UNMOUNT, &serial, sizeof serial, nullptr, 0), STATUS_SUCCESS);
    });
    CloseShare(*client, share);
}

TEST_F(ControlDeviceTest, DriveLetterLinksAndJunctionsComeAndGo)
{
    MountOptions letter = RamMount();
    letter.mountPoint = u"\\??\\K:";
    ShareClient letterShare;
    ULONG letterSlot = 99;
    ASSERT_STATUS(Mount(*client, letterShare, letter, &letterSlot), STATUS_SUCCESS);
    std::string link = "SymbolicLink \\??\\K: -> \\??\\KorvaneShare_" + std::to_string(letterSlot);
    EXPECT_THAT(machine.DescribeNamespace(), ::testing::Contains(link));
    // The disk opens through its new drive letter.
    client->Run([&] {
        DeviceHandle disk;
        EXPECT_STATUS(disk.Open(u"\\??\\K:", GENERIC_READ), STATUS_SUCCESS);
        disk.Close();
    });

    MountOptions junction = RamMount();
    junction.mountPoint = u"\\??\\C:\\mnt\\disk";
    // Only the parent directory is made here; the mount itself creates the directory "disk" in it
    // and turns it into a junction.
    std::filesystem::create_directories(directory / "mnt");
    ShareClient junctionShare;
    ULONG junctionSlot = 99;
    ASSERT_STATUS(Mount(*client, junctionShare, junction, &junctionSlot), STATUS_SUCCESS);
    auto record = nt::ReadReparseRecord(directory / "mnt" / "disk");
    ASSERT_TRUE(record.has_value());
    // Adding the slot to the character 0 gives one digit, which is enough for slots 0 to 9.
    std::u16string target = u"\\??\\KorvaneShare_" + std::u16string(1, u'0' + junctionSlot) + u"\\";
    // A mount point record has an 8-byte header and four 16-bit offsets and lengths, so the name
    // starts at byte 16. Two UTF-16 terminators, for this name and an empty print name, add four
    // bytes and make the 20. For slot 1 the target has 19 characters, so the record is 58 bytes.
    ASSERT_EQ(record->size(), target.size() * 2 + 20);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record->data() + 16), target.size()), target);

    client->Run([&] {
        for (ULONG slot : {letterSlot, junctionSlot}) {
            DiskClient disk;
            ASSERT_STATUS(disk.Open(slot), STATUS_SUCCESS);
            EXPECT_STATUS(disk.Unmount(), STATUS_SUCCESS);
            disk.Close();
        }
        letterShare.Close();
        junctionShare.Close();
    });
    // The link and the junction's record must both go with the unmount, which removes what the
    // mount put in place.
    EXPECT_THAT(machine.DescribeNamespace(), ::testing::Not(::testing::Contains(link)));
    EXPECT_FALSE(nt::ReadReparseRecord(directory / "mnt" / "disk").has_value());
    // The junction's directory outlives the unmount.
    EXPECT_TRUE(std::filesystem::is_directory(directory / "mnt" / "disk"));
}

// Every allocation of a mount through the control device failing in turn:
// the client is refused and nothing is left mounted or leaked, and once no
// failure lands the mount goes through. The admission cache is emptied
// before each mount, so that the signature check allocates every time.
TEST_F(ControlDeviceTest, AllocationFailuresAnywhereLeaveNoMountBehind)
{
    MakeContainer("sweep.img", DiskSize);
    MountOptions options = FileMount("sweep.img", DiskSize, 4, Pattern(16, 1));
    // Keeps the block that was refused together with the status the client got, so that the table
    // below can recognise a step of the mount by both.
    struct Failure {
        nt::PoolRequest allocation;
        NTSTATUS status;
    };
    // Each allocation the sweep must have failed, told by its block and by
    // what its failure did to the client.
    const std::pair<const char*, std::function<bool(const Failure&)>> named[] = {
        {"image name",
         [](const Failure& f) {
             // An allocation that fails during the admission check gives the same status as an
             // unsigned image: the check refuses when it cannot finish.
             return f.allocation.tag == DriverPoolTag && f.status == STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER;
         }},
        {"signature library",
         [](const Failure& f) {
             // Tag 0 sets these blocks apart from those allocated under the driver's own tag.
             return f.allocation.tag == 0 && f.status == STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER;
         }},
        {"header read",
         [](const Failure& f) {
             // Recognised by size and tag alone; no particular status is asked for.
             return f.allocation == nt::PoolRequest{512, DriverPoolTag};
         }},
        {"handle record",
         [](const Failure& f) {
             return f.allocation == nt::PoolRequest{sizeof(ShareHandleRecord), DriverPoolTag} &&
                    f.status == STATUS_INSUFFICIENT_RESOURCES;
         }},
    };
    std::vector<Failure> failed;
    // Round nth makes the nth allocation fail. The sweep ends at the first round whose mount
    // finishes without reaching that many, so every earlier allocation has had its turn. The bound
    // of 5000 stops a sweep that would never end.
    for (unsigned nth = 1;; ++nth) {
        ASSERT_LT(nth, 5000u);
        test::ForgetAdmitted(machine);
        ShareClient share;
        ULONG slot = 99;
        machine.GetVerifier().FailAllocation(nth);
        NTSTATUS status = Mount(*client, share, options, &slot);
        std::optional<nt::PoolRequest> failure = machine.GetVerifier().FailedAllocation();
        // Cleared before the clean-up below, so that a pending failure cannot hit the unmount or
        // the close.
        machine.GetVerifier().ClearFaults();
        // No allocation failed in this round, so the mount must have succeeded. TearDown unmounts
        // the slot if the close leaves it mounted.
        if (!failure) {
            ASSERT_STATUS(status, STATUS_SUCCESS);
            CloseShare(*client, share);
            break;
        }
        failed.push_back({*failure, status});
        if (NT_SUCCESS(status)) {
            // The failure hit something the mount could do without.
            client->Run([&] {
                // Empties the slot before the next round; otherwise ten such rounds would fill all
                // the slots and later mounts would fail for that reason.
                DiskClient disk;
                disk.Open(slot);
                disk.Unmount();
                disk.Close();
            });
        } else {
            for (ULONG index = 0; index < 10; ++index) {
                EXPECT_FALSE(SlotMounted(index)) << "allocation " << nth;
            }
        }
        CloseShare(*client, share);
    }
    // Guards against a sweep that passes without reaching the steps that matter: each entry must
    // match at least one recorded failure.
    for (const auto& [name, matches] : named) {
        EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), matches)) << name << " was never failed";
    }
}

} // namespace

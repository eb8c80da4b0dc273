// The control requests of a disk device: the driver's own codes and the
// storage queries with their exact answers.
#include "client/library/disk_client.h"
#include "client/library/mount_options.h"
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_array.h"
#include "korvane_interface.h"
#include "tests/support/driver_machine.h"
#include "tests/support/slot_requests.h"

#include <gmock/gmock.h>

#include <vector>

namespace {

// Mounts small RAM disks in the driver's slots and compares the answer to each control code with
// exact statuses, lengths and bytes. Query goes through a handle and the native service and so
// sees what a program sees, while SystemBufferAtCompletion sends the request straight to the
// device to look at the buffer before the platform discards it. The fixture admits the client
// first, MountRam mounts through that client, and teardown unmounts every slot before the machine
// goes away. The tests use different slots and rely on a slot being empty until they mount it.
constexpr ULONG RamDiskSize = 0x10000;

class DiskControlTest : public test::DriverMachineTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because it provides the client that is then admitted.
        // A process that is not admitted is refused, as the last test shows.
        test::DriverMachineTest::SetUp();
        test::PretendAdmitted(*client);
    }

    void TearDown() override
    {
        client->Run([] {
            // Every slot is unmounted whether or not the test used it, and the statuses are
            // ignored because an empty slot has nothing to unmount. This has to precede the base
            // teardown, while client and driver still exist.
            for (ULONG slot = 0; slot < DiskSlotCount; ++slot) {
                IO_STATUS_BLOCK statusBlock{};
                test::SendControl(Globals.Disks->GetSlot(slot)->GetDeviceObject(), IOCTL_SHARE_UNMOUNT, nullptr, 0,
                                  nullptr, 0, &statusBlock);
            }
        });
        test::DriverMachineTest::TearDown();
    }

    NTSTATUS MountRam(ULONG slot, bool readOnly = false)
    {
        MountOptions options;
        options.ramDisk = true;
        options.diskSize = RamDiskSize;
        options.readOnly = readOnly;
        MountRequest request;
        std::string error;
        EXPECT_TRUE(BuildMountRequest(options, request, error));
        // Starts as a failure, so a request that is never sent cannot pass for a mount.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        client->Run([&] {
            IO_STATUS_BLOCK statusBlock{};
            status = test::SendControl(Globals.Disks->GetSlot(slot)->GetDeviceObject(), IOCTL_SHARE_MOUNT, &request,
                                       sizeof request, &request, sizeof request, &statusBlock);
        });
        return status;
    }

    struct Answer {
        NTSTATUS status;
        ULONG_PTR information;
        std::vector<UCHAR> output;
    };

    // Sends a query through the native services, as storage tools do.
    Answer Query(ULONG slot, ULONG code, std::vector<UCHAR> input, ULONG outputLength,
                 ACCESS_MASK access = GENERIC_READ)
    {
        // The output is filled with 0xEE so that bytes the driver leaves alone can be told from
        // zeros it wrote. The status starts as a failure because the assertion on Open leaves only
        // the lambda, and the caller still gets this answer.
        Answer answer{STATUS_UNSUCCESSFUL, 0, std::vector<UCHAR>(outputLength, 0xEE)};
        client->Run([&] {
            DeviceHandle disk;
            ASSERT_STATUS(disk.Open(DiskDeviceLink(slot), access), STATUS_SUCCESS);
            IO_STATUS_BLOCK statusBlock{};
            answer.status = NtDeviceIoControlFile(disk.Get(), nullptr, nullptr, nullptr, &statusBlock, code,
                                                  input.data(), static_cast<ULONG>(input.size()), answer.output.data(),
                                                  outputLength);
            answer.information = statusBlock.Information;
        });
        return answer;
    }

    // The system buffer as the disk left it at completion, filled with 0xEE
    // before: on an error status the platform copies none of it back, so
    // only here can a stray write show.
    std::vector<UCHAR> SystemBufferAtCompletion(ULONG slot, ULONG code, ULONG outputLength)
    {
        std::vector<UCHAR> output(outputLength);
        std::vector<UCHAR> seen;
        client->Run([&] {
            PDEVICE_OBJECT device = Globals.Disks->GetSlot(slot)->GetDeviceObject();
            KEVENT done;
            KeInitializeEvent(&done, NotificationEvent, FALSE);
            IO_STATUS_BLOCK statusBlock{};
            PIRP irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, output.data(), outputLength, FALSE,
                                                     &done, &statusBlock);
            ASSERT_NE(irp, nullptr);
            // The pointer is saved now because the request is gone after completion. With an
            // output length of 0 there is no system buffer, and the result stays empty.
            auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
            if (buffer != nullptr) {
                std::memset(buffer, 0xEE, outputLength);
            }
            // The hook copies the buffer at the start of completion, after the driver's last write
            // and before the platform releases it.
            machine.GetVerifier().BeforeCall("IofCompleteRequest",
                                             [&] { seen.assign(buffer, buffer + (buffer ? outputLength : 0)); });
            if (IoCallDriver(device, irp) == STATUS_PENDING) {
                KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            }
            // Clears the verifier's settings before the locals that the hook refers to go out of
            // scope.
            machine.GetVerifier().ClearFaults();
        });
        return seen;
    }
};

// Copies the bytes out, so their alignment does not matter. The size is not checked: the vector
// must hold at least a whole record, so callers ask for an output of that length.
template <class Record>
Record As(const std::vector<UCHAR>& bytes)
{
    Record record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

TEST_F(DiskControlTest, EveryQueryOfAnUnmountedSlotFindsNoMedia)
{
    // The missing disk is noticed before the code is looked at: three of these codes are unknown
    // to a mounted disk, as the next test shows, and still report no media here.
    const ULONG codes[] = {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_LENGTH_INFO, IOCTL_SHARE_SET_AUTO_UNMOUNT,
                           IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 0x80004414};
    for (ULONG code : codes) {
        Answer answer = Query(2, code, {}, 64);
        EXPECT_STATUS(answer.status, STATUS_NO_MEDIA_IN_DEVICE) << std::hex << code;
        EXPECT_EQ(answer.information, 0u);
    }
    // The probe is answered by the device itself and needs no disk behind it.
    Answer probe = Query(2, IOCTL_SHARE_PROBE, {}, 0);
    EXPECT_STATUS(probe.status, STATUS_SUCCESS);
}

TEST_F(DiskControlTest, UnknownCodesOnAMountedSlotAreInvalidRequests)
{
    ASSERT_STATUS(MountRam(0), STATUS_SUCCESS);
    for (ULONG code : {static_cast<ULONG>(IOCTL_SHARE_SET_AUTO_UNMOUNT),
                       static_cast<ULONG>(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX), 0x80004414u}) {
        Answer answer = Query(0, code, {}, 64);
        EXPECT_STATUS(answer.status, STATUS_INVALID_DEVICE_REQUEST) << std::hex << code;
        EXPECT_EQ(answer.information, 0u);
    }
}

// Each query needs a least output (or input); one byte less gets its own
// status with nothing written, exactly enough gets the answer.
TEST_F(DiskControlTest, ShortBuffersGetTheirStatusAndExactOnesTheAnswer)
{
    ASSERT_STATUS(MountRam(1), STATUS_SUCCESS);
    struct Case {
        ULONG code;
        ULONG needs;
        // The volume extents query refuses a short output with STATUS_INVALID_PARAMETER where the
        // others say STATUS_BUFFER_TOO_SMALL, so the status is part of each case.
        NTSTATUS tooShort;
    };
    const Case cases[] = {
        {IOCTL_CDROM_READ_TOC, 804, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_CDROM_GET_LAST_SESSION, 12, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_CDROM_GET_DRIVE_GEOMETRY, 24, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_GET_DRIVE_GEOMETRY, 24, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_GET_PARTITION_INFO_EX, 144, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_IS_CLUSTERED, 1, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_GET_PARTITION_INFO, 32, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_GET_LENGTH_INFO, 8, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_STORAGE_GET_HOTPLUG_INFO, 8, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_STORAGE_GET_DEVICE_NUMBER, 12, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, 32, STATUS_INVALID_PARAMETER},
        {IOCTL_VOLUME_GET_GPT_ATTRIBUTES, 8, STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        Answer shortAnswer = Query(1, c.code, {}, c.needs - 1);
        EXPECT_STATUS(shortAnswer.status, c.tooShort);
        EXPECT_EQ(shortAnswer.information, 0u);
        // The status alone would not show a stray write, so the buffer is looked at in a second
        // request. For the clustered query one byte less is none at all, and the check then holds
        // for an empty buffer.
        EXPECT_THAT(SystemBufferAtCompletion(1, c.code, c.needs - 1), ::testing::Each(0xEE));
        Answer exact = Query(1, c.code, {}, c.needs);
        EXPECT_STATUS(exact.status, STATUS_SUCCESS);
        EXPECT_EQ(exact.information, c.needs);
    }
}

TEST_F(DiskControlTest, AnswersCarryTheDiskSizeAndFixedFields)
{
    ASSERT_STATUS(MountRam(3), STATUS_SUCCESS);
    auto geometry = As<DISK_GEOMETRY>(Query(3, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24).output);
    // A cylinder has 2 tracks of 32 sectors of 512 bytes, which is 32768 bytes, so the disk of
    // 65536 bytes has 2 cylinders.
    EXPECT_EQ(geometry.Cylinders.QuadPart, RamDiskSize / 32768);
    EXPECT_EQ(geometry.MediaType, FixedMedia);
    EXPECT_EQ(geometry.TracksPerCylinder, 2u);
    EXPECT_EQ(geometry.SectorsPerTrack, 32u);
    EXPECT_EQ(geometry.BytesPerSector, 512u);

    Answer ex = Query(3, IOCTL_DISK_GET_PARTITION_INFO_EX, {}, 200);
    // With 200 bytes on offer the answer is still 144: the information tells the size of the
    // record, not of the buffer.
    EXPECT_EQ(ex.information, 144u);
    auto partitionEx = As<PARTITION_INFORMATION_EX>(ex.output);
    EXPECT_EQ(partitionEx.PartitionStyle, PARTITION_STYLE_MBR);
    EXPECT_EQ(partitionEx.PartitionLength.QuadPart, RamDiskSize);
    EXPECT_EQ(partitionEx.Mbr.HiddenSectors, 1u);
    // Comparing raw bytes also covers padding and unused fields, which must be zero so that no
    // leftover memory reaches the caller. The length sits at offset 16 and the hidden sectors at
    // 36.
    std::vector<UCHAR> expectedEx(144, 0);
    std::memcpy(expectedEx.data() + 16, &partitionEx.PartitionLength, 8);
    expectedEx[36] = 1;
    EXPECT_EQ(std::vector<UCHAR>(ex.output.begin(), ex.output.begin() + 144), expectedEx);
    // What lies beyond the answer is the caller's own, untouched.
    EXPECT_EQ(ex.output[144], 0xEE);

    Answer partition = Query(3, IOCTL_DISK_GET_PARTITION_INFO, {}, 32);
    // The older record has the same content in other places: the length at offset 8 and the hidden
    // sectors at 16.
    std::vector<UCHAR> expected(32, 0);
    ULONGLONG size = RamDiskSize;
    std::memcpy(expected.data() + 8, &size, 8);
    expected[16] = 1;
    EXPECT_EQ(partition.output, expected);

    EXPECT_EQ(As<GET_LENGTH_INFORMATION>(Query(3, IOCTL_DISK_GET_LENGTH_INFO, {}, 8).output).Length.QuadPart,
              RamDiskSize);

    auto number = As<STORAGE_DEVICE_NUMBER>(Query(3, IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, 12).output);
    EXPECT_EQ(number.DeviceType, static_cast<ULONG>(FILE_DEVICE_DISK));
    EXPECT_EQ(number.DeviceNumber, 0xFFFFFFFFu);
    EXPECT_EQ(number.PartitionNumber, 0xFFFFFFFFu);

    Answer extents = Query(3, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {}, 32);
    // One extent that starts at 0 on disk 0 and covers the whole disk: the count is at offset 0
    // and the extent's length at 24.
    std::vector<UCHAR> expectedExtents(32, 0);
    expectedExtents[0] = 1;
    std::memcpy(expectedExtents.data() + 24, &size, 8);
    EXPECT_EQ(extents.output, expectedExtents);

    Answer toc = Query(3, IOCTL_CDROM_READ_TOC, {}, 804);
    // A table with a single track: bytes 2 and 3 are the first and last track number, and byte 5
    // belongs to the first track's descriptor. The two length bytes at the front stay zero.
    std::vector<UCHAR> expectedToc(804, 0);
    expectedToc[2] = 1;
    expectedToc[3] = 1;
    expectedToc[5] = 4;
    EXPECT_EQ(toc.output, expectedToc);

    Answer session = Query(3, IOCTL_CDROM_GET_LAST_SESSION, {}, 12);
    // The same four-byte header and first descriptor as in the table above, without the other
    // descriptors.
    EXPECT_EQ(session.output, (std::vector<UCHAR>{0, 0, 1, 1, 0, 4, 0, 0, 0, 0, 0, 0}));

    Answer hotplug = Query(3, IOCTL_STORAGE_GET_HOTPLUG_INFO, {}, 8);
    // The first four bytes are the record's own size, 8, and the flags after it are all clear.
    EXPECT_EQ(hotplug.output, (std::vector<UCHAR>{8, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Query(3, IOCTL_DISK_IS_CLUSTERED, {}, 1).output, std::vector<UCHAR>{0});
    EXPECT_EQ(Query(3, IOCTL_VOLUME_GET_GPT_ATTRIBUTES, {}, 8).output, std::vector<UCHAR>(8, 0));
}

TEST_F(DiskControlTest, NoDataQueriesWriteNothing)
{
    ASSERT_STATUS(MountRam(4), STATUS_SUCCESS);
    for (ULONG code : {IOCTL_DISK_CHECK_VERIFY, IOCTL_DISK_MEDIA_REMOVAL, IOCTL_STORAGE_CHECK_VERIFY2,
                       IOCTL_STORAGE_CHECK_VERIFY, IOCTL_STORAGE_MEDIA_REMOVAL, IOCTL_DISK_IS_WRITABLE}) {
        Answer answer = Query(4, code, {1}, 16);
        EXPECT_STATUS(answer.status, STATUS_SUCCESS) << std::hex << code;
        // 16 bytes of output are on offer, so 0 shows that the disk claims none of them.
        EXPECT_EQ(answer.information, 0u);
    }
}

TEST_F(DiskControlTest, VerifyReportsTheRequestedLengthWithinTheOutput)
{
    ASSERT_STATUS(MountRam(5), STATUS_SUCCESS);
    std::vector<UCHAR> verify(16, 0);
    ULONG length = 4096;
    // The length field follows the eight-byte starting offset. The record takes 16 bytes with its
    // padding, so the 15 bytes below are refused.
    std::memcpy(verify.data() + 8, &length, 4);
    EXPECT_STATUS(Query(5, IOCTL_DISK_VERIFY, std::vector<UCHAR>(15, 0), 0).status, STATUS_INVALID_PARAMETER);
    Answer noOutput = Query(5, IOCTL_DISK_VERIFY, verify, 0);
    EXPECT_STATUS(noOutput.status, STATUS_SUCCESS);
    EXPECT_EQ(noOutput.information, 4096u);
    Answer withOutput = Query(5, IOCTL_DISK_VERIFY, verify, 64);
    EXPECT_STATUS(withOutput.status, STATUS_SUCCESS);
    // The requested 4096 is capped at the 64 bytes of output. The platform copies back as many
    // bytes as the information says, so it may not exceed a buffer that exists.
    EXPECT_EQ(withOutput.information, 64u);
}

TEST_F(DiskControlTest, ReadOnlyDisksRefuseWriteTestsAndPartitionChanges)
{
    ASSERT_STATUS(MountRam(6, true), STATUS_SUCCESS);
    EXPECT_STATUS(Query(6, IOCTL_DISK_IS_WRITABLE, {}, 0).status, STATUS_MEDIA_WRITE_PROTECTED);
    // This code demands write access, so with Query's default of read access the platform would
    // refuse it before the disk saw it.
    constexpr ACCESS_MASK readWrite = GENERIC_READ | GENERIC_WRITE;
    // The input is empty here as well, yet the answer is write protection: that check comes before
    // the one on the input, which the writable disk below reports.
    EXPECT_STATUS(Query(6, IOCTL_DISK_SET_PARTITION_INFO, {}, 0, readWrite).status, STATUS_MEDIA_WRITE_PROTECTED);
    ASSERT_STATUS(MountRam(7), STATUS_SUCCESS);
    EXPECT_STATUS(Query(7, IOCTL_DISK_SET_PARTITION_INFO, {}, 0, readWrite).status, STATUS_INVALID_PARAMETER);
    EXPECT_STATUS(Query(7, IOCTL_DISK_SET_PARTITION_INFO, {7}, 0, readWrite).status, STATUS_SUCCESS);
}

TEST_F(DiskControlTest, DeviceNameIsToldInTwoSteps)
{
    ASSERT_STATUS(MountRam(8), STATUS_SUCCESS);
    EXPECT_STATUS(Query(8, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 3).status, STATUS_INVALID_PARAMETER);
    Answer head = Query(8, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 4);
    // This status is a warning and not an error, so the four bytes are copied back. The caller
    // reads the name's length from them and asks again with room for it.
    EXPECT_STATUS(head.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(head.information, 4u);
    // The name has 26 characters, so 52 bytes. With the two bytes of the length field in front,
    // the full answer takes 54.
    EXPECT_EQ(As<USHORT>(head.output), 52);
    Answer full = Query(8, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 54);
    EXPECT_STATUS(full.status, STATUS_SUCCESS);
    EXPECT_EQ(full.information, 54u);
    // The name is counted and has no terminator, so its length is given here.
    std::u16string name(reinterpret_cast<const char16_t*>(full.output.data() + 2), 26);
    EXPECT_EQ(name, u"\\Device\\KorvaneShare\\Disk8");
}

TEST_F(DiskControlTest, RefusedCallersGetAccessDisabledAndNoQueueing)
{
    auto stranger = machine.CreateProcess(u"\\Device\\HarddiskVolume1\\stranger.exe", nt::Token::StandardUser());
    MountOptions options;
    options.ramDisk = true;
    options.diskSize = RamDiskSize;
    MountRequest request;
    std::string error;
    // The request is a valid one, so the refusal cannot come from its content.
    ASSERT_TRUE(BuildMountRequest(options, request, error));
    for (ULONG code : {IOCTL_SHARE_MOUNT, IOCTL_SHARE_UNMOUNT, IOCTL_SHARE_CHECK_MEDIA}) {
        // Starts at a value the disk would not report, so the 0 below must have been written by
        // the request.
        ULONG_PTR information = 99;
        NTSTATUS status = STATUS_SUCCESS;
        stranger->Run([&] {
            DeviceHandle disk;
            // Opening the disk succeeds for the stranger too; the refusal comes with the control
            // codes, not with the handle.
            ASSERT_STATUS(disk.Open(DiskDeviceLink(9)), STATUS_SUCCESS);
            status = disk.Control(code, &request, sizeof request, nullptr, 0, &information);
        });
        EXPECT_STATUS(status, STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER) << std::hex << code;
        EXPECT_EQ(information, 0u);
    }
    EXPECT_FALSE(Globals.Disks->GetSlot(9)->IsMounted());
}

} // namespace

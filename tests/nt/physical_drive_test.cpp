// Physical drives backed by host files: opened whole, transferring whole
// sectors within their length, and answering the device-number query.
#include "tests/nt/host_volume_fixture.h"

#include <numeric>

namespace test {
namespace {

// 65536 bytes, which is 128 sectors of 512.
constexpr size_t DriveSize = 64 * 1024;

// Each test attaches the image itself, because the drive number and options differ from test to
// test.
class PhysicalDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bytes contents(DriveSize);
        // The byte values count up from 0 and start again after 255, so data read from a slightly
        // wrong offset does not match.
        std::iota(contents.begin(), contents.end(), 0);
        WriteHostFile(image, contents);
    }
    void TearDown() override { EXPECT_EQ(machine.GetVerifier().Violations(), std::vector<std::string>{}); }

    HANDLE OpenDrive(const std::u16string& name)
    {
        HANDLE handle = nullptr;
        // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_STATUS(
            files.Open(name, ReadWrite, ShareReadWrite, FILE_OPEN, FILE_NO_INTERMEDIATE_BUFFERING, handle).status,
            STATUS_SUCCESS);
        return handle;
    }

    // The order matters: the image path is built from the directory and files from the machine.
    // Destruction runs in reverse, so the machine is gone before the directory that holds its
    // image.
    TemporaryDirectory directory;
    std::filesystem::path image = directory / "drive.img";
    nt::Machine machine;
    SystemFiles files{machine};
};

TEST_F(PhysicalDriveTest, AnswersItsDeviceNumber)
{
    ASSERT_STATUS(machine.AttachPhysicalDrive(3, image), STATUS_SUCCESS);
    // Written in lower case on purpose: the drive is found whatever the case of its name.
    HANDLE drive = OpenDrive(u"\\??\\physicaldrive3");
    STORAGE_DEVICE_NUMBER number{};
    Outcome answer = files.DeviceControl(drive, IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, sizeof number);
    EXPECT_STATUS(answer.status, STATUS_SUCCESS);
    // Three fields of four bytes each.
    EXPECT_EQ(answer.information, 12u);
    EXPECT_EQ(number.DeviceType, ULONG{FILE_DEVICE_DISK});
    EXPECT_EQ(number.DeviceNumber, 3u);
    // Partition 0 stands for the whole disk.
    EXPECT_EQ(number.PartitionNumber, 0u);
    // One byte less than the 12 the answer needs, so the query is refused.
    EXPECT_STATUS(files.DeviceControl(drive, IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, 11).status,
                  STATUS_BUFFER_TOO_SMALL);
    EXPECT_STATUS(files.Close(drive), STATUS_SUCCESS);
}

TEST_F(PhysicalDriveTest, ADriveMadeToRefuseTheDeviceNumberQueryRefusesIt)
{
    ASSERT_STATUS(machine.AttachPhysicalDrive(0, image, {.answersDeviceNumber = false}), STATUS_SUCCESS);
    // The device's own name leads to the same drive as the PhysicalDrive link used in the other
    // tests.
    HANDLE drive = OpenDrive(u"\\Device\\Harddisk0\\DR0");
    STORAGE_DEVICE_NUMBER number{};
    EXPECT_STATUS(files.DeviceControl(drive, IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, sizeof number).status,
                  STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_STATUS(files.Close(drive), STATUS_SUCCESS);
}

// One transfer and the status expected of it, for the read and the write alike.
struct DriveTransferCase {
    LONGLONG offset;
    ULONG length;
    NTSTATUS status;
};

TEST_F(PhysicalDriveTest, TransfersWholeSectorsWithinTheDriveAtTheirHostOffsets)
{
    ASSERT_STATUS(machine.AttachPhysicalDrive(1, image), STATUS_SUCCESS);
    HANDLE drive = OpenDrive(u"\\??\\PhysicalDrive1");
    // The third row starts inside the drive but ends at 65024 + 1024 = 66048, 512 bytes past the
    // end. The fourth starts exactly at the end. The last two are within the drive but break the
    // sector size, one by its offset and one by its length.
    const DriveTransferCase cases[] = {
        {0, 512, STATUS_SUCCESS},
        {DriveSize - 1024, 1024, STATUS_SUCCESS},
        {DriveSize - 512, 1024, STATUS_INVALID_PARAMETER},
        {DriveSize, 512, STATUS_INVALID_PARAMETER},
        {100, 512, STATUS_INVALID_PARAMETER},
        {512, 100, STATUS_INVALID_PARAMETER},
    };
    // As long as the longest transfer in the table.
    Bytes buffer(1024);
    for (const DriveTransferCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << ", length " << row.length);
        Outcome read = files.Read(drive, buffer.data(), row.length, row.offset);
        EXPECT_STATUS(read.status, row.status);
        if (NT_SUCCESS(read.status)) {
            EXPECT_EQ(read.information, row.length);
            Bytes host = ReadHostFile(image);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + row.length),
                      Bytes(host.begin() + row.offset, host.begin() + row.offset + row.length));
        }
        // The fill value is the sector number plus one, so it differs by position: offset 0 writes
        // 1, and offset 64512 writes 64512 / 512 + 1 = 127.
        Bytes pattern(row.length, static_cast<unsigned char>(row.offset / 512 + 1));
        EXPECT_STATUS(files.Write(drive, pattern.data(), row.length, row.offset).status, row.status);
        Bytes host = ReadHostFile(image);
        // Checked after refused writes too, since a write at or across the end could otherwise
        // extend the host file. It is fatal because the comparison below indexes into the file.
        ASSERT_EQ(host.size(), DriveSize) << "a drive never grows";
        if (NT_SUCCESS(row.status)) {
            EXPECT_EQ(Bytes(host.begin() + row.offset, host.begin() + row.offset + row.length), pattern);
        }
    }
    FILE_STANDARD_INFORMATION information{};
    EXPECT_STATUS(files.QueryStandard(drive, information).status, STATUS_SUCCESS);
    EXPECT_EQ(information.EndOfFile.QuadPart, static_cast<LONGLONG>(DriveSize));
    EXPECT_STATUS(files.Close(drive), STATUS_SUCCESS);
}

TEST_F(PhysicalDriveTest, IsOpenedWholeAndOnlyOnce)
{
    ASSERT_STATUS(machine.AttachPhysicalDrive(2, image), STATUS_SUCCESS);
    EXPECT_STATUS(machine.AttachPhysicalDrive(2, image), STATUS_OBJECT_NAME_COLLISION);
    // Number 4 is free both times, so these statuses come from the image path: first nothing is
    // there, then it is a directory.
    EXPECT_STATUS(machine.AttachPhysicalDrive(4, directory / "none"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_STATUS(machine.AttachPhysicalDrive(4, directory.Path()), STATUS_OBJECT_TYPE_MISMATCH);
    HANDLE handle = nullptr;
    // A drive has no files beneath it, so a longer path is an invalid name.
    EXPECT_STATUS(files.Open(u"\\??\\PhysicalDrive2\\file", ReadWrite, ShareReadWrite, FILE_OPEN, 0, handle).status,
                  STATUS_OBJECT_NAME_INVALID);
    // Creating fails because the drive already exists under that name.
    EXPECT_STATUS(files.Open(u"\\??\\PhysicalDrive2", ReadWrite, ShareReadWrite, FILE_CREATE, 0, handle).status,
                  STATUS_OBJECT_NAME_COLLISION);
    HANDLE exclusive = nullptr;
    // Sharing nothing succeeds only while nobody else has the drive open, so this also shows that
    // the refused opens above left no handle behind.
    ASSERT_STATUS(files.Open(u"\\??\\PhysicalDrive2", ReadWrite, 0, FILE_OPEN, 0, exclusive).status, STATUS_SUCCESS);
    // This open would share everything and asks only to read, but the first one shares nothing.
    EXPECT_STATUS(files.Open(u"\\??\\PhysicalDrive2", FILE_GENERIC_READ, ShareReadWrite, FILE_OPEN, 0, handle).status,
                  STATUS_SHARING_VIOLATION);
    EXPECT_STATUS(files.Close(exclusive), STATUS_SUCCESS);
}

} // namespace
} // namespace test

// Reparse points of directories on a host volume: set, read back and
// deleted through the file-system control requests, and kept in the host
// directory's record file, which is read here as the independent witness.
#include "tests/nt/host_volume_fixture.h"

#include <gmock/gmock.h>

#include <cstring>

namespace test {
namespace {

namespace fs = std::filesystem;

// The options and access with which a mount point's directory is opened.
constexpr ULONG JunctionOptions = FILE_DIRECTORY_FILE | FILE_OPEN_REMOTE_INSTANCE | FILE_OPEN_FOR_BACKUP_INTENT |
                                  FILE_OPEN_REPARSE_POINT;
constexpr ULONG SymbolicLinkTag = 0xA000000C;

// Stores the low byte first, whatever the host's byte order: 58 at offset 4 becomes 3A 00. The
// caller must have sized the buffer to at least offset + 2, as the index is not checked, and bits
// above the sixteenth are dropped.
void PutUShort(Bytes& bytes, size_t offset, unsigned value)
{
    bytes[offset] = static_cast<unsigned char>(value);
    bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Four bytes, low byte first, under the same precondition as PutUShort: the buffer must already
// reach offset + 4.
void PutULong(Bytes& bytes, size_t offset, ULONG value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// A mount-point reparse buffer with an empty print name: the tag, the data
// length, the name offsets and lengths, then both names with terminators.
Bytes MountPointBuffer(const std::u16string& target)
{
    // Two bytes for each UTF-16 code unit. The further 20 bytes are the 8-byte header, the 8 bytes
    // of name offsets and lengths, and two terminators of 2 bytes each.
    size_t nameBytes = target.size() * 2;
    Bytes bytes(20 + nameBytes, 0);
    PutULong(bytes, 0, IO_REPARSE_TAG_MOUNT_POINT);
    // The data length leaves out the 8-byte header. A target of 19 units gives 38 name bytes, a
    // buffer of 58 and a data length of 50.
    PutUShort(bytes, 4, static_cast<unsigned>(nameBytes + 12));
    // The substitute name's offset at 8 stays zero, since names are counted from the start of the
    // name area at 16. Its length leaves the terminator out.
    PutUShort(bytes, 10, static_cast<unsigned>(nameBytes));
    // The empty print name begins behind the substitute name and its terminator, at 40 for a name
    // of 38 bytes. Its length at 14 stays zero.
    PutUShort(bytes, 12, static_cast<unsigned>(nameBytes + 2));
    for (size_t i = 0; i < target.size(); ++i) {
        PutUShort(bytes, 16 + 2 * i, target[i]);
    }
    return bytes;
}

// A header with a data length of zero, as a removal names the tag and carries nothing else. The
// tests use 8 and 24 bytes as well-formed sizes and 12 as a malformed one.
Bytes RemovalBuffer(ULONG tag, size_t size = 24)
{
    Bytes bytes(size, 0);
    PutULong(bytes, 0, tag);
    return bytes;
}

class ReparsePointsTest : public HostVolumeTest {
protected:
    // FILE_OPEN_IF serves both a new and an existing directory, and FILE_OPEN_REPARSE_POINT opens
    // the directory itself even when it carries a point. A failed open is recorded as a test
    // failure but does not stop the test.
    HANDLE OpenJunction(const std::u16string& path, ACCESS_MASK access = ReadWrite)
    {
        HANDLE handle = nullptr;
        EXPECT_STATUS(files.Open(path, access, ShareReadWrite, FILE_OPEN_IF, JunctionOptions, handle).status,
                      STATUS_SUCCESS);
        return handle;
    }

    // For requests that answer with a status alone. Reading a point back needs an output buffer
    // and goes through files.FsControl directly.
    NTSTATUS Control(HANDLE handle, ULONG code, const Bytes& input)
    {
        return files.FsControl(handle, code, input.data(), static_cast<ULONG>(input.size()), nullptr, 0).status;
    }
};

TEST_F(ReparsePointsTest, AMountPointIsKeptWithTheDirectoryReadBackAndRemoved)
{
    HANDLE junction = OpenJunction(u"\\??\\C:\\mnt");
    ASSERT_TRUE(fs::is_directory(directory / "mnt")) << "FILE_OPEN_IF creates the directory";
    Bytes buffer = MountPointBuffer(u"\\??\\KorvaneShare_3\\");
    // Pins the layout by hand: 19 code units make 38 bytes, plus 20. The comparison further down
    // relies on this 58.
    ASSERT_EQ(buffer.size(), 58u);
    ASSERT_STATUS(Control(junction, FSCTL_SET_REPARSE_POINT, buffer), STATUS_SUCCESS);
    // The host's record must equal the request byte for byte, so a fault shared by set and get
    // cannot hide.
    EXPECT_EQ(nt::ReadReparseRecord(directory / "mnt"), buffer);

    // The filler differs from zero, so bytes the request failed to write cannot pass for the
    // buffer's own zero fields.
    Bytes answer(100, 0xEE);
    Outcome read = files.FsControl(junction, FSCTL_GET_REPARSE_POINT, nullptr, 0, answer.data(), 100);
    EXPECT_STATUS(read.status, STATUS_SUCCESS);
    ASSERT_EQ(read.information, buffer.size());
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 58), buffer);
    // A buffer that holds the header only gets the header, with a warning.
    read = files.FsControl(junction, FSCTL_GET_REPARSE_POINT, nullptr, 0, answer.data(), 8);
    EXPECT_STATUS(read.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(read.information, 8u);
    // One byte less than the 8-byte header is an error and not a partial answer.
    EXPECT_STATUS(files.FsControl(junction, FSCTL_GET_REPARSE_POINT, nullptr, 0, answer.data(), 7).status,
                  STATUS_BUFFER_TOO_SMALL);

    // The same tag replaces the point; another one may not.
    Bytes retargeted = MountPointBuffer(u"\\??\\KorvaneShare_7\\");
    EXPECT_STATUS(Control(junction, FSCTL_SET_REPARSE_POINT, retargeted), STATUS_SUCCESS);
    EXPECT_EQ(nt::ReadReparseRecord(directory / "mnt"), retargeted);
    // The tag is compared before anything is removed, so a removal that names another tag must
    // leave the record as it was.
    EXPECT_STATUS(Control(junction, FSCTL_DELETE_REPARSE_POINT, RemovalBuffer(SymbolicLinkTag, 8)),
                  STATUS_IO_REPARSE_TAG_MISMATCH);
    EXPECT_EQ(nt::ReadReparseRecord(directory / "mnt"), retargeted);

    EXPECT_STATUS(Control(junction, FSCTL_DELETE_REPARSE_POINT, RemovalBuffer(IO_REPARSE_TAG_MOUNT_POINT)),
                  STATUS_SUCCESS);
    EXPECT_EQ(nt::ReadReparseRecord(directory / "mnt"), std::nullopt);
    // An empty directory also shows that no record file stays behind inside it.
    EXPECT_TRUE(fs::is_empty(directory / "mnt")) << "the directory outlives its reparse point";
    EXPECT_STATUS(files.FsControl(junction, FSCTL_GET_REPARSE_POINT, nullptr, 0, answer.data(), 100).status,
                  STATUS_NOT_A_REPARSE_POINT);
    EXPECT_STATUS(Control(junction, FSCTL_DELETE_REPARSE_POINT, RemovalBuffer(IO_REPARSE_TAG_MOUNT_POINT)),
                  STATUS_NOT_A_REPARSE_POINT);
    EXPECT_STATUS(files.Close(junction), STATUS_SUCCESS);
}

// One refused request: the control code and input to send, and the status expected for it. The
// name labels the row in a failure's trace.
struct RefusalCase {
    const char* name;
    ULONG code;
    Bytes input;
    NTSTATUS status;
};

// Takes the buffer by value, so the caller's well-formed one stays intact for the next row.
Bytes WithUShort(Bytes bytes, size_t offset, unsigned value)
{
    PutUShort(bytes, offset, value);
    return bytes;
}

Bytes WithULong(Bytes bytes, size_t offset, ULONG value)
{
    PutULong(bytes, offset, value);
    return bytes;
}

TEST_F(ReparsePointsTest, MalformedRequestsAreRefusedAndChangeNothing)
{
    Bytes good = MountPointBuffer(u"\\??\\KorvaneShare_0\\");
    // Two bytes fewer: the header still announces 50 bytes of data while 48 follow it.
    Bytes shortened(good.begin(), good.end() - 2);
    // Each row departs from a well-formed request in one respect. In "removal with data" the
    // length of 16 does agree with the input, 24 less the 8-byte header, so the refusal is about
    // data being there at all.
    const RefusalCase cases[] = {
        {"data length not matching the input", FSCTL_SET_REPARSE_POINT, shortened, STATUS_IO_REPARSE_DATA_INVALID},
        {"input shorter than a header", FSCTL_SET_REPARSE_POINT, Bytes(7, 0), STATUS_IO_REPARSE_DATA_INVALID},
        {"reserved tag", FSCTL_SET_REPARSE_POINT, WithULong(good, 0, 1), STATUS_IO_REPARSE_TAG_INVALID},
        {"substitute name beyond the data", FSCTL_SET_REPARSE_POINT, WithUShort(good, 10, 100),
         STATUS_IO_REPARSE_DATA_INVALID},
        {"removal with data", FSCTL_DELETE_REPARSE_POINT, WithUShort(RemovalBuffer(IO_REPARSE_TAG_MOUNT_POINT), 4, 16),
         STATUS_IO_REPARSE_DATA_INVALID},
        {"removal of odd length", FSCTL_DELETE_REPARSE_POINT, RemovalBuffer(IO_REPARSE_TAG_MOUNT_POINT, 12),
         STATUS_IO_REPARSE_DATA_INVALID},
        {"removal where there is none", FSCTL_DELETE_REPARSE_POINT, RemovalBuffer(IO_REPARSE_TAG_MOUNT_POINT),
         STATUS_NOT_A_REPARSE_POINT},
        {"unknown control", CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS), good,
         STATUS_INVALID_DEVICE_REQUEST},
    };
    // All rows share this directory. The row that removes where there is none depends on no
    // earlier row having set a point, which the record check in the loop confirms.
    HANDLE junction = OpenJunction(u"\\??\\C:\\mnt");
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_STATUS(Control(junction, row.code, row.input), row.status);
        EXPECT_EQ(nt::ReadReparseRecord(directory / "mnt"), std::nullopt);
    }
    EXPECT_STATUS(files.Close(junction), STATUS_SUCCESS);

    // A mount point needs an empty directory, a directory at all, and the
    // right to change the file's attributes.
    fs::create_directory(directory / "full");
    WriteHostFile(directory / "full" / "content", Bytes{1});
    HANDLE full = OpenJunction(u"\\??\\C:\\full");
    EXPECT_STATUS(Control(full, FSCTL_SET_REPARSE_POINT, good), STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_STATUS(files.Close(full), STATUS_SUCCESS);
    WriteHostFile(directory / "file", Bytes{1});
    HANDLE file = nullptr;
    // Opened with options of 0, since FILE_DIRECTORY_FILE would refuse a plain file at the open
    // and the control request would not be reached.
    ASSERT_STATUS(files.Open(u"\\??\\C:\\file", ReadWrite, ShareReadWrite, FILE_OPEN, 0, file).status, STATUS_SUCCESS);
    EXPECT_STATUS(Control(file, FSCTL_SET_REPARSE_POINT, good), STATUS_NOT_A_DIRECTORY);
    EXPECT_STATUS(files.Close(file), STATUS_SUCCESS);
    // The directory is empty and the input is good, so the missing write access is what the
    // refusal comes from.
    HANDLE reader = OpenJunction(u"\\??\\C:\\mnt", FILE_GENERIC_READ);
    EXPECT_STATUS(Control(reader, FSCTL_SET_REPARSE_POINT, good), STATUS_ACCESS_DENIED);
    EXPECT_STATUS(files.Close(reader), STATUS_SUCCESS);
    EXPECT_EQ(nt::ReadReparseRecord(directory / "full"), std::nullopt);
    EXPECT_EQ(nt::ReadReparseRecord(directory / "mnt"), std::nullopt);
}

TEST_F(ReparsePointsTest, FollowingAReparsePointFailsLoudly)
{
    HANDLE junction = OpenJunction(u"\\??\\C:\\mnt");
    ASSERT_STATUS(Control(junction, FSCTL_SET_REPARSE_POINT, MountPointBuffer(u"\\??\\KorvaneShare_1\\")),
                  STATUS_SUCCESS);
    EXPECT_STATUS(files.Close(junction), STATUS_SUCCESS);
    // The options of 0 lack FILE_OPEN_REPARSE_POINT, so both opens would have to follow the point:
    // one at the directory itself, one on the way to a name below it.
    for (const std::u16string& path : {std::u16string(u"\\??\\C:\\mnt"), std::u16string(u"\\??\\C:\\mnt\\file")}) {
        HANDLE handle = nullptr;
        EXPECT_STATUS(files.Open(path, FILE_GENERIC_READ, ShareReadWrite, FILE_OPEN_IF, 0, handle).status,
                      STATUS_NOT_SUPPORTED);
        // Read and cleared in each pass, so that the second path is also checked for exactly one
        // violation of its own.
        std::vector<std::string> violations = machine.GetVerifier().Violations();
        machine.GetVerifier().ClearViolations();
        EXPECT_THAT(violations, testing::ElementsAre(testing::HasSubstr("reparse point")));
    }
    // FILE_OPEN_IF may create a missing file, so this shows that the refused open did not create
    // one in the directory under the point.
    EXPECT_FALSE(fs::exists(directory / "mnt" / "file"));
}

} // namespace
} // namespace test

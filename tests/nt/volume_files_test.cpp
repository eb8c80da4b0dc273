// Files on a host-backed volume, through ZwCreateFile and the file calls, as
// an NT file system answers them. The host files are the oracle: what a call
// did is checked there, not through the same calls.
#include "tests/nt/host_volume_fixture.h"

#include <cstring>
#include <dirent.h>
#include <fstream>

namespace test {
namespace {

namespace fs = std::filesystem;

// Opens, reads, writes, flushes and queries files on a mounted volume, then compares the returned
// status and information with the expected values and the host directory with what should be left
// there. Larger rule sets are tables of rows run in a loop, with a trace naming the row that
// failed. The fixture supplies the directory, the machine and the file calls, and its volume
// answers to both the C: link and \Device\HarddiskVolume1. The last two tests build their own
// machine, because they check mounting itself and what remains after the machine is destroyed.
const Bytes Original = {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'};

class VolumeFilesTest : public HostVolumeTest {};

// One row: the state before the open, the disposition asked for, and the expected result. The
// contents tell an empty file (`Bytes{}`) from no file at all (`std::nullopt`), so a failed open
// that still created something is caught.
struct DispositionCase {
    const char* name;
    ULONG disposition;
    bool fileExists;
    NTSTATUS status;
    // Compared on failed opens too: a collision reports FILE_EXISTS and a missing file
    // FILE_DOES_NOT_EXIST, while an invalid disposition leaves 0.
    ULONG_PTR information;
    // What the host file holds afterwards; empty optional: it does not exist.
    std::optional<Bytes> contents;
};

TEST_F(VolumeFilesTest, EachDispositionOpensCreatesOrReplacesAsNtDoes)
{
    // Rows that expect `Original` show that the open left the data alone, both when it succeeded
    // and when it was refused. The last row uses the value just past the highest disposition, on
    // an existing file, so that a refusal which truncated first would show.
    const DispositionCase cases[] = {
        {"supersede existing", FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, Bytes{}},
        {"supersede absent", FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, Bytes{}},
        {"open existing", FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, Original},
        {"open absent", FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST, std::nullopt},
        {"create existing", FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS, Original},
        {"create absent", FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, Bytes{}},
        {"open-if existing", FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, Original},
        {"open-if absent", FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, Bytes{}},
        {"overwrite existing", FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, Bytes{}},
        {"overwrite absent", FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST, std::nullopt},
        {"overwrite-if existing", FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, Bytes{}},
        {"overwrite-if absent", FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, Bytes{}},
        {"no such disposition", FILE_OVERWRITE_IF + 1, true, STATUS_INVALID_PARAMETER, 0, Original},
    };
    int index = 0;
    for (const DispositionCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new name for each row (file0, file1 and so on) keeps the files left by earlier rows
        // from changing whether this one exists.
        std::string name = "file" + std::to_string(index++);
        if (row.fileExists) {
            WriteHostFile(directory / name, Original);
        }
        HANDLE handle = nullptr;
        // Widening the name char by char is enough here because it holds only ASCII letters and
        // digits.
        Outcome opened = files.Open(u"\\??\\C:\\" + std::u16string(name.begin(), name.end()), ReadWrite, ShareReadWrite,
                                    row.disposition, FILE_NON_DIRECTORY_FILE, handle);
        EXPECT_STATUS(opened.status, row.status);
        EXPECT_EQ(opened.information, row.information);
        if (NT_SUCCESS(opened.status)) {
            EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
        }
        if (row.contents) {
            // An assertion rather than an expectation, since reading the contents makes sense only
            // if the file is there.
            ASSERT_TRUE(fs::is_regular_file(directory / name));
            EXPECT_EQ(ReadHostFile(directory / name), *row.contents);
        } else {
            EXPECT_FALSE(fs::exists(directory / name));
        }
    }
}

// One name to open and the status it must give. Options of 0 ask for neither a file nor a
// directory, so either kind may be opened.
struct NameCase {
    const char* name;
    std::u16string path;
    ULONG disposition;
    ULONG options;
    NTSTATUS status;
};

TEST_F(VolumeFilesTest, NamesAndDirectoriesAreCheckedAsNtChecksThem)
{
    fs::create_directory(directory / "dir");
    WriteHostFile(directory / "dir" / "file", Original);
    // A host directory of this test's own outside the volume, so that what
    // an escape would create there cannot be confused with other files.
    const TemporaryDirectory elsewhere;
    // Puts a link in the volume's root that leads out of it. Opening the link and opening a name
    // below it must both be refused.
    fs::create_directory_symlink(elsewhere.Path(), directory / "outside");
    // A missing last component gives STATUS_OBJECT_NAME_NOT_FOUND, while a missing or unsuitable
    // parent gives STATUS_OBJECT_PATH_NOT_FOUND: \dir\none is the first kind, \none\file the
    // second. Malformed names give STATUS_OBJECT_NAME_INVALID even where the path would resolve on
    // the host, as \dir\..\dir\file would. Several refused rows use FILE_OPEN_IF, so that a name
    // wrongly let through would create a file instead of merely failing to find one.
    const NameCase cases[] = {
        {"file through the volume device", u"\\Device\\HarddiskVolume1\\dir\\file", FILE_OPEN, 0, STATUS_SUCCESS},
        {"drive letter in lower case", u"\\??\\c:\\dir\\file", FILE_OPEN, 0, STATUS_SUCCESS},
        {"directory as a file", u"\\??\\C:\\dir", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
        {"file as a directory", u"\\??\\C:\\dir\\file", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
        {"file with a trailing backslash", u"\\??\\C:\\dir\\file\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"directory opened", u"\\??\\C:\\dir\\", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
        {"directory replaced", u"\\??\\C:\\dir", FILE_OVERWRITE_IF, 0, STATUS_FILE_IS_A_DIRECTORY},
        {"directory options with overwrite", u"\\??\\C:\\new", FILE_OVERWRITE_IF, FILE_DIRECTORY_FILE,
         STATUS_INVALID_PARAMETER},
        {"both directory options", u"\\??\\C:\\new", FILE_OPEN_IF, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE,
         STATUS_INVALID_PARAMETER},
        {"missing file", u"\\??\\C:\\dir\\none", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND},
        {"missing parent", u"\\??\\C:\\none\\file", FILE_OPEN_IF, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"file as a parent", u"\\??\\C:\\dir\\file\\x", FILE_OPEN_IF, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"host names are case-sensitive", u"\\??\\C:\\DIR\\file", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"dot-dot leaving the root", u"\\??\\C:\\..\\escape", FILE_OPEN_IF, 0, STATUS_OBJECT_NAME_INVALID},
        {"dot-dot inside", u"\\??\\C:\\dir\\..\\dir\\file", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"dot", u"\\??\\C:\\.\\dir", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"empty component", u"\\??\\C:\\dir\\\\file", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"slash in a name", u"\\??\\C:\\dir/file", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"colon in a name", u"\\??\\C:\\dir\\file:stream", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"host link out of the volume", u"\\??\\C:\\outside\\x", FILE_OPEN_IF, 0, STATUS_OBJECT_NAME_INVALID},
        {"host link itself", u"\\??\\C:\\outside", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"reparse record's name", u"\\??\\C:\\.korvane-reparse", FILE_OPEN_IF, 0, STATUS_OBJECT_NAME_INVALID},
        {"volume opened raw", u"\\Device\\HarddiskVolume1", FILE_OPEN, 0, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.name);
        HANDLE handle = nullptr;
        Outcome opened = files.Open(row.path, FILE_GENERIC_READ, ShareReadWrite, row.disposition, row.options, handle);
        EXPECT_STATUS(opened.status, row.status);
        if (NT_SUCCESS(opened.status)) {
            EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
        }
    }
    // These are the two places where an escape would land: `..\escape` beside the volume's
    // directory, and `outside\x` in the link's target. The status alone would not show a file
    // created before the refusal.
    EXPECT_FALSE(fs::exists(directory.Path().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists(elsewhere / "x"));
}

TEST_F(VolumeFilesTest, DirectoriesAreCreatedWithTheDirectoryOption)
{
    // Neither name exists yet, so both dispositions must report FILE_CREATED. FILE_OPEN_IF would
    // report FILE_OPENED if the directory were already there, which is why each pass uses its own
    // name.
    for (ULONG disposition : {FILE_CREATE, FILE_OPEN_IF}) {
        std::u16string name = disposition == FILE_CREATE ? u"made" : u"made-if";
        HANDLE handle = nullptr;
        Outcome opened = files.Open(u"\\??\\C:\\" + name, ReadWrite, ShareReadWrite, disposition, FILE_DIRECTORY_FILE,
                                    handle);
        ASSERT_STATUS(opened.status, STATUS_SUCCESS);
        EXPECT_EQ(opened.information, ULONG_PTR{FILE_CREATED});
        EXPECT_TRUE(fs::is_directory(directory / std::string(name.begin(), name.end())));
        FILE_STANDARD_INFORMATION information{};
        EXPECT_STATUS(files.QueryStandard(handle, information).status, STATUS_SUCCESS);
        EXPECT_TRUE(information.Directory);
        char byte;
        // The handle was opened with `ReadWrite`, so the refusal comes from its being a directory
        // and not from a missing access right.
        EXPECT_STATUS(files.Read(handle, &byte, 1, 0).status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
    }
}

// Two opens of the same file. The first must succeed in every row; `status` is what the second one
// gets while the first is still open.
struct ShareCase {
    const char* name;
    ACCESS_MASK firstAccess;
    ULONG firstShare;
    ACCESS_MASK secondAccess;
    ULONG secondShare;
    NTSTATUS status;
};

TEST_F(VolumeFilesTest, ShareAccessIsCheckedAmongTheOpensOfOneFile)
{
    WriteHostFile(directory / "shared", Original);
    // The check runs both ways: the new open's access must be shared by the earlier one, and the
    // earlier one's access by the new one. In the second row the reader shares only reads, so the
    // writer fails although it shares everything the reader needs. In the third the reader's own
    // access is allowed, but it does not share the writing already going on. An open for
    // attributes alone takes no part in the check, so it succeeds even with a share mode of 0 on
    // both sides.
    const ShareCase cases[] = {
        {"readers sharing reads", FILE_GENERIC_READ, FILE_SHARE_READ, FILE_GENERIC_READ, FILE_SHARE_READ,
         STATUS_SUCCESS},
        {"writer after a reader that shares no writes", FILE_GENERIC_READ, FILE_SHARE_READ, ReadWrite, ShareReadWrite,
         STATUS_SHARING_VIOLATION},
        {"reader that shares no writes after a writer", ReadWrite, ShareReadWrite, FILE_GENERIC_READ, FILE_SHARE_READ,
         STATUS_SHARING_VIOLATION},
        {"writers sharing both", ReadWrite, ShareReadWrite, ReadWrite, ShareReadWrite, STATUS_SUCCESS},
        {"reader after an exclusive reader", FILE_GENERIC_READ, 0, FILE_GENERIC_READ, ShareReadWrite,
         STATUS_SHARING_VIOLATION},
        {"deleter after an open that shares no deletes", FILE_GENERIC_READ, ShareReadWrite, DELETE,
         FILE_SHARE_DELETE | ShareReadWrite, STATUS_SHARING_VIOLATION},
        {"attributes only, beside an exclusive open", FILE_GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, STATUS_SUCCESS},
    };
    for (const ShareCase& row : cases) {
        SCOPED_TRACE(row.name);
        HANDLE first = nullptr;
        HANDLE second = nullptr;
        ASSERT_STATUS(files.Open(u"\\??\\C:\\shared", row.firstAccess, row.firstShare, FILE_OPEN, 0, first).status,
                      STATUS_SUCCESS);
        // The second open reaches the same host file by the volume's other name.
        Outcome opened = files.Open(u"\\Device\\HarddiskVolume1\\shared", row.secondAccess, row.secondShare, FILE_OPEN,
                                    0, second);
        EXPECT_STATUS(opened.status, row.status);
        if (NT_SUCCESS(opened.status)) {
            EXPECT_STATUS(files.Close(second), STATUS_SUCCESS);
        }
        // Both handles must be closed before the next row, or their access and share modes would
        // count against its opens.
        EXPECT_STATUS(files.Close(first), STATUS_SUCCESS);
    }
    // Closing gives the share access back.
    HANDLE exclusive = nullptr;
    // A share mode of 0 with read and write access conflicts with any reader or writer still
    // counted, so this succeeds only if the rows above left none behind.
    EXPECT_STATUS(files.Open(u"\\??\\C:\\shared", ReadWrite, 0, FILE_OPEN, 0, exclusive).status, STATUS_SUCCESS);
    EXPECT_STATUS(files.Close(exclusive), STATUS_SUCCESS);
}

TEST_F(VolumeFilesTest, ReadsAndWritesLandAtTheirOffsetsInTheHostFile)
{
    WriteHostFile(directory / "data", Original);
    HANDLE handle = OpenExisting(u"\\??\\C:\\data");
    // Three bytes at offset 4 turn "old data" into "old NEWa": the last byte stays and the length
    // remains 8.
    Outcome written = files.Write(handle, "NEW", 3, 4);
    EXPECT_STATUS(written.status, STATUS_SUCCESS);
    EXPECT_EQ(written.information, 3u);
    // A write past the end extends the file; the gap reads as zeros.
    EXPECT_STATUS(files.Write(handle, "END", 3, 10).status, STATUS_SUCCESS);
    // The file had 8 bytes and the second write starts at 10, so bytes 8 and 9 are the gap and the
    // length becomes 10 + 3 = 13.
    EXPECT_EQ(ReadHostFile(directory / "data"), (Bytes{'o', 'l', 'd', ' ', 'N', 'E', 'W', 'a', 0, 0, 'E', 'N', 'D'}));

    char buffer[16] = {};
    // Asks for 16 bytes from offset 2 of a 13-byte file, so 13 - 2 = 11 come back, with success
    // and not an end-of-file status.
    Outcome whole = files.Read(handle, buffer, sizeof buffer, 2);
    EXPECT_STATUS(whole.status, STATUS_SUCCESS);
    EXPECT_EQ(whole.information, 11u) << "a read that reaches the end reports the bytes it read";
    // Compared by length because the gap's zeros would end a string comparison early.
    EXPECT_EQ(std::memcmp(buffer, "d NEWa\0\0END", 11), 0);
    // Offset 13 is exactly the end, where no byte is left to return. A read of no bytes succeeds
    // even at offset 1000, so the length of zero takes precedence over the end-of-file check.
    EXPECT_STATUS(files.Read(handle, buffer, 1, 13).status, STATUS_END_OF_FILE);
    EXPECT_STATUS(files.Read(handle, buffer, 1, 1000).status, STATUS_END_OF_FILE);
    EXPECT_STATUS(files.Read(handle, buffer, 0, 1000).status, STATUS_SUCCESS);
    // NT gives the offsets -1 and -2 special meanings in these calls; -5 is plainly negative and
    // must be refused for reads and writes alike.
    EXPECT_STATUS(files.Read(handle, buffer, 1, -5).status, STATUS_INVALID_PARAMETER);
    EXPECT_STATUS(files.Write(handle, buffer, 1, -5).status, STATUS_INVALID_PARAMETER);
    EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
}

// Offsets and sizes past 4 GiB reach the host file in a 32-bit build too.
TEST_F(VolumeFilesTest, OffsetsPastFourGibiBytesReachTheHostFile)
{
    constexpr LONGLONG Size = 5LL << 30;
    // Cut to 32 bits, this offset would become 4096, which also lies inside the file. A truncated
    // write would therefore succeed in the wrong place, and only the look at the host file can
    // tell.
    constexpr LONGLONG Offset = (4LL << 30) + 4096;
    {
        // The stream is a temporary, so the file is closed before it is resized. It has to exist
        // first, because `resize_file` does not create one.
        std::ofstream(directory / "large").put('s');
    }
    fs::resize_file(directory / "large", Size);
    HANDLE handle = OpenExisting(u"\\??\\C:\\large");
    FILE_STANDARD_INFORMATION information{};
    ASSERT_STATUS(files.QueryStandard(handle, information).status, STATUS_SUCCESS);
    EXPECT_EQ(information.EndOfFile.QuadPart, Size);

    EXPECT_STATUS(files.Write(handle, "FAR", 3, Offset).status, STATUS_SUCCESS);
    std::ifstream host(directory / "large", std::ios::binary);
    host.seekg(Offset);
    // One byte more than is read, zeroed, so that the three characters end in a terminator for the
    // string comparison.
    char landed[4] = {};
    host.read(landed, 3);
    EXPECT_STREQ(landed, "FAR");

    char back[4] = {};
    Outcome read = files.Read(handle, back, 3, Offset);
    EXPECT_STATUS(read.status, STATUS_SUCCESS);
    EXPECT_STREQ(back, "FAR");
    // `Size` is the first offset past the data: a read there finds the end, while a write there
    // appends and makes the file 5 GiB + 3 bytes long.
    EXPECT_STATUS(files.Read(handle, back, 1, Size).status, STATUS_END_OF_FILE);
    EXPECT_STATUS(files.Write(handle, "END", 3, Size).status, STATUS_SUCCESS);
    EXPECT_EQ(fs::file_size(directory / "large"), static_cast<uintmax_t>(Size + 3));
    EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
}

TEST_F(VolumeFilesTest, TransfersNeedTheAccessTheFileWasOpenedWith)
{
    WriteHostFile(directory / "data", Original);
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_STATUS(files.Open(u"\\??\\C:\\data", FILE_GENERIC_READ, ShareReadWrite, FILE_OPEN, 0, reader).status,
                  STATUS_SUCCESS);
    // Write access alone, without FILE_READ_DATA, so that reading through this handle must be
    // denied.
    ASSERT_STATUS(files.Open(u"\\??\\C:\\data", FILE_WRITE_DATA, ShareReadWrite, FILE_OPEN, 0, writer).status,
                  STATUS_SUCCESS);
    char byte = 'x';
    EXPECT_STATUS(files.Write(reader, &byte, 1, 0).status, STATUS_ACCESS_DENIED);
    EXPECT_STATUS(files.Read(writer, &byte, 1, 0).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(directory / "data"), Original);
    HANDLE truncating = nullptr;
    // Overwriting discards the contents, so it needs write access even though no write call
    // follows. All the opens here share reads and writes, which leaves the access asked for as the
    // reason for the refusal; the contents are checked again because truncating before that check
    // would lose them.
    EXPECT_STATUS(
        files.Open(u"\\??\\C:\\data", FILE_GENERIC_READ, ShareReadWrite, FILE_OVERWRITE, 0, truncating).status,
        STATUS_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(directory / "data"), Original);
    EXPECT_STATUS(files.Close(reader), STATUS_SUCCESS);
    EXPECT_STATUS(files.Close(writer), STATUS_SUCCESS);
}

// One transfer tried on the unbuffered handle. `status` is what the read gives; the write gives
// the same, except at the end of the file.
struct AlignmentCase {
    LONGLONG offset;
    ULONG length;
    NTSTATUS status;
};

TEST_F(VolumeFilesTest, UnbufferedTransfersMustCoverWholeSectors)
{
    WriteHostFile(directory / "disk", Bytes(4096, 0x5A));
    HANDLE unbuffered = OpenExisting(u"\\??\\C:\\disk", FILE_NO_INTERMEDIATE_BUFFERING);
    HANDLE buffered = OpenExisting(u"\\??\\C:\\disk", 0);
    // Offset and length must each be a multiple of 512: 1536 and 1024 are 3 and 2 sectors, while
    // 256 and 513 fail on one of the two. The 4096 row has to stay last, because its write grows
    // the file to 4608 bytes, after which a read there would no longer meet the end.
    const AlignmentCase cases[] = {
        {0, 512, STATUS_SUCCESS},           {1536, 1024, STATUS_SUCCESS},
        {1, 512, STATUS_INVALID_PARAMETER}, {256, 512, STATUS_INVALID_PARAMETER},
        {0, 100, STATUS_INVALID_PARAMETER}, {512, 513, STATUS_INVALID_PARAMETER},
        {4096, 512, STATUS_END_OF_FILE},
    };
    std::vector<unsigned char> buffer(2048);
    for (const AlignmentCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << ", length " << row.length);
        EXPECT_STATUS(files.Read(unbuffered, buffer.data(), row.length, row.offset).status, row.status);
        // An aligned write at the end extends the file where the read found nothing. That also
        // lets the buffered read below succeed in the last row, since the 512 bytes at 4096 exist
        // by then.
        EXPECT_STATUS(files.Write(unbuffered, buffer.data(), row.length, row.offset).status,
                      row.status == STATUS_END_OF_FILE ? STATUS_SUCCESS : row.status);
        // The same transfer on a buffered handle needs no alignment.
        NTSTATUS buffered_status = files.Read(buffered, buffer.data(), row.length, row.offset).status;
        EXPECT_TRUE(NT_SUCCESS(buffered_status)) << nt::DescribeStatus(buffered_status);
    }
    EXPECT_STATUS(files.Close(unbuffered), STATUS_SUCCESS);
    EXPECT_STATUS(files.Close(buffered), STATUS_SUCCESS);
}

TEST_F(VolumeFilesTest, StandardInformationFollowsTheHostFile)
{
    WriteHostFile(directory / "data", Bytes(3000, 1));
    HANDLE handle = OpenExisting(u"\\??\\C:\\data");
    FILE_STANDARD_INFORMATION information{};
    Outcome queried = files.QueryStandard(handle, information);
    EXPECT_STATUS(queried.status, STATUS_SUCCESS);
    // The size of the structure: two 8-byte sizes, a 4-byte link count and two 1-byte flags make
    // 22, padded to 24.
    EXPECT_EQ(queried.information, 24u);
    EXPECT_EQ(information.EndOfFile.QuadPart, 3000);
    EXPECT_EQ(information.NumberOfLinks, 1u);
    EXPECT_FALSE(information.Directory);
    // A truncation on the host shows at once.
    fs::resize_file(directory / "data", 0);
    EXPECT_STATUS(files.QueryStandard(handle, information).status, STATUS_SUCCESS);
    EXPECT_EQ(information.EndOfFile.QuadPart, 0);
    // One byte less than the structure needs, so the query is refused rather than answered in
    // part.
    EXPECT_STATUS(files.QueryStandard(handle, information, 23).status, STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
}

TEST_F(VolumeFilesTest, FlushesAreCountedPerHostFile)
{
    WriteHostFile(directory / "one", Original);
    WriteHostFile(directory / "two", Original);
    HANDLE one = OpenExisting(u"\\??\\C:\\one");
    // The same host file under the volume's device name. Its flush must add to the same count as
    // the one through the drive letter, which gives 2 for "one", while "two" is open but not
    // flushed and stays at 0.
    HANDLE again = OpenExisting(u"\\Device\\HarddiskVolume1\\one");
    HANDLE two = OpenExisting(u"\\??\\C:\\two");
    EXPECT_STATUS(files.Flush(one).status, STATUS_SUCCESS);
    EXPECT_STATUS(files.Flush(again).status, STATUS_SUCCESS);
    EXPECT_EQ(machine.FlushCount(directory / "one"), 2u);
    EXPECT_EQ(machine.FlushCount(directory / "two"), 0u);
    for (HANDLE handle : {one, again, two}) {
        EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
    }
    // The count outlives the opens.
    EXPECT_EQ(machine.FlushCount(directory / "one"), 2u);
}

// Counts the process's open descriptors from Linux's /proc. The iterator's own descriptor may be
// among them, but it is so in every call, so two counts can still be compared.
size_t OpenHostDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(VolumeFilesTest, AVanishedVolumeFailsEveryRequestButTheClose)
{
    WriteHostFile(directory / "data", Original);
    HANDLE handle = OpenExisting(u"\\??\\C:\\data");
    // The volume goes while a handle is open on it, so the calls below reach a file object whose
    // device no longer exists.
    ASSERT_STATUS(machine.VanishVolume(u'C'), STATUS_SUCCESS);
    char buffer[4];
    FILE_STANDARD_INFORMATION information{};
    EXPECT_STATUS(files.Read(handle, buffer, sizeof buffer, 0).status, STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_STATUS(files.Write(handle, buffer, sizeof buffer, 0).status, STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_STATUS(files.Flush(handle).status, STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_STATUS(files.QueryStandard(handle, information).status, STATUS_DEVICE_DOES_NOT_EXIST);
    HANDLE other = nullptr;
    // The names are gone: the link and the device are missing parents.
    EXPECT_STATUS(files.Open(u"\\??\\C:\\data", ReadWrite, ShareReadWrite, FILE_OPEN, 0, other).status,
                  STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_STATUS(files.Open(u"\\Device\\HarddiskVolume1\\data", ReadWrite, ShareReadWrite, FILE_OPEN, 0, other).status,
                  STATUS_OBJECT_PATH_NOT_FOUND);
    // Closing must still work, or a handle could not be released once its volume had gone.
    EXPECT_STATUS(files.Close(handle), STATUS_SUCCESS);
    // The write above was refused, so none of it may have reached the host file.
    EXPECT_EQ(ReadHostFile(directory / "data"), Original);
    // The letter can be given to a new volume, which is the next one.
    ASSERT_STATUS(machine.MountVolume(u'C', directory.Path()), STATUS_SUCCESS);
    HANDLE remounted = nullptr;
    // The same directory is mounted again but gets a new device, HarddiskVolume2: the number of
    // the vanished volume is not used again. Opening by device name is what shows this, as the
    // drive letter would hide it.
    EXPECT_STATUS(
        files.Open(u"\\Device\\HarddiskVolume2\\data", ReadWrite, ShareReadWrite, FILE_OPEN, 0, remounted).status,
        STATUS_SUCCESS);
    EXPECT_STATUS(files.Close(remounted), STATUS_SUCCESS);
}

// Builds its own machine in an inner block, so that the machine is destroyed inside the test and
// the descriptors can be counted afterwards.
TEST(HostVolumePowerOff, ClosesTheHostDescriptorsOfHandlesLeftOpen)
{
    TemporaryDirectory directory;
    WriteHostFile(directory / "data", Original);
    // Taken before the machine exists, so the final comparison covers what mounting opened as well
    // as what the handle did.
    size_t before = OpenHostDescriptors();
    {
        nt::Machine machine;
        ASSERT_STATUS(machine.MountVolume(u'D', directory.Path()), STATUS_SUCCESS);
        SystemFiles files(machine);
        HANDLE handle = nullptr;
        // Left open on purpose: only the machine's destruction can release what this handle holds.
        ASSERT_STATUS(files.Open(u"\\??\\D:\\data", ReadWrite, 0, FILE_OPEN, 0, handle).status, STATUS_SUCCESS);
        // Without this the final comparison would prove nothing if the open had used no
        // descriptor.
        EXPECT_GT(OpenHostDescriptors(), before);
    }
    EXPECT_EQ(OpenHostDescriptors(), before);
}

TEST(HostVolumeMount, RefusesLettersInUseAndMissingDirectories)
{
    TemporaryDirectory directory;
    nt::Machine machine;
    // Mounted in lower case, so the collision on the next line shows that the letter's case makes
    // no difference.
    EXPECT_STATUS(machine.MountVolume(u'e', directory.Path()), STATUS_SUCCESS);
    EXPECT_STATUS(machine.MountVolume(u'E', directory.Path()), STATUS_OBJECT_NAME_COLLISION);
    // The letter F is free, so the refusal comes from the missing host directory.
    EXPECT_STATUS(machine.MountVolume(u'F', directory / "none"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_STATUS(machine.MountVolume(u'1', directory.Path()), STATUS_OBJECT_NAME_INVALID);
    EXPECT_STATUS(machine.VanishVolume(u'G'), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
} // namespace test

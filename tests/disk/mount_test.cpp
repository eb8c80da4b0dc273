// Mounting a slot on each kind of store, the refusals of a mount, its
// answer, its mount points, and the slot it leaves behind when it fails.
#include "korvane_cipher.h"
#include "korvane_interface.h"
#include "tests/disk/disk_test.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <set>

namespace test {
namespace {

using ::testing::Contains;
using ::testing::Not;

constexpr ULONGLONG DiskSize = 64 * 1024;
const Bytes AesKey(16, 0x2B);

class MountTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        RememberCleanPool();
    }

    void RememberCleanPool()
    {
        cleanPool_.clear();
        machine.GetVerifier().ForEachPoolBlock([&](const void* block, size_t, ULONG) { cleanPool_.insert(block); });
    }

    bool NamespaceHas(const std::string& line)
    {
        std::vector<std::string> lines = machine.DescribeNamespace();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // What a failed mount must leave: an idle slot holding no store, RAM
    // buffer or mount-point name, and nothing else taken from the system.
    void ExpectIdleAndClean(ULONG slot)
    {
        EXPECT_FALSE(Slot(slot).IsMounted());
        // What the slot holds now: no handle, no reference, and of the pool
        // only its wiped bounce buffer, never a RAM buffer or a name.
        machine.GetVerifier().ForEachPoolBlock([&](const void* block, size_t size, ULONG) {
            const auto* start = static_cast<const UCHAR*>(block);
            EXPECT_EQ(std::search(start, start + size, AesKey.begin(), AesKey.end()), start + size)
                << "the key, or the first round key that equals it, stays in the pool";
            if (cleanPool_.count(block) == 0) {
                const auto* bytes = static_cast<const UCHAR*>(block);
                EXPECT_LE(size, ContainerHeaderSize) << "a block beyond the bounce buffer stays";
                EXPECT_TRUE(std::all_of(bytes, bytes + size, [](UCHAR b) { return b == 0; }))
                    << "a block of " << size << " bytes holds data";
            }
        });
        machine.CheckQuiescent();
        for (const std::string& violation : TakeViolations()) {
            EXPECT_THAT(violation, testing::HasSubstr("pool block")) << "only the bounce buffer stays";
        }
        // An unmount of the idle slot lets the bounce buffer go, after which
        // the slot holds nothing from the mount.
        EXPECT_STATUS(Control(slot, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        machine.CheckQuiescent();
        EXPECT_THAT(TakeViolations(), testing::IsEmpty());
        RememberCleanPool();
    }

    std::set<const void*> cleanPool_;
};

struct RefusalCase {
    const char* name;
    std::function<MountRequest()> request;
    ULONG inputLength;
    NTSTATUS status;
};

TEST_F(MountTest, RefusedMountsLeaveTheSlotIdle)
{
    std::filesystem::create_directory(HostPath("full"));
    WriteHostFile(HostPath("full") / "content", Bytes{1});
    auto aesStore = [this] {
        MountRequest request = StoreRequest(MakeContainer("store", DiskSize + 4096), DiskSize, 4096);
        SetKey(request, CipherTypeAes, AesKey);
        return request;
    };
    auto withMountPoint = [aesStore](const std::u16string& mountPoint) {
        return [aesStore, mountPoint] {
            MountRequest request = aesStore();
            SetMountPoint(request, mountPoint);
            return request;
        };
    };
    const RefusalCase cases[] = {
        {"input one byte short", aesStore, sizeof(MountRequest) - 1, STATUS_INVALID_PARAMETER_1},
        {"key length 257",
         [aesStore] {
             MountRequest request = aesStore();
             request.KeyLength = 257;
             return request;
         },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_2},
        {"unknown cipher",
         [aesStore] {
             MountRequest request = aesStore();
             request.CipherType = 5;
             return request;
         },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_3},
        {"AES key too short",
         [aesStore] {
             MountRequest request = aesStore();
             request.KeyLength = 8;
             return request;
         },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_3},
        {"RAM disk of 0xFFFF bytes", [] { return RamDiskRequest(0xFFFF); }, sizeof(MountRequest),
         STATUS_INVALID_PARAMETER_4},
        {"RAM disk of 4 GiB", [] { return RamDiskRequest(0x100000000ULL); }, sizeof(MountRequest),
         STATUS_INVALID_PARAMETER_4},
        {"empty backing path", [] { return StoreRequest(u"", DiskSize); }, sizeof(MountRequest),
         STATUS_INVALID_PARAMETER_4},
        {"store offsets reaching 2^63",
         [this] { return StoreRequest(MakeContainer("far", 4096), 0x4000000000000000ULL, 0x4000000000000000ULL); },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_4},
        {"header offset the file services take for the file pointer",
         [this] { return StoreRequest(MakeContainer("pointer", DiskSize), DiskSize, 0, 0xFFFFFFFFFFFFFFFEULL); },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_4},
        {"header ending at 2^63",
         [this] { return StoreRequest(MakeContainer("edge", DiskSize), DiskSize, 0, 0x8000000000000000ULL - 512); },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_4},
        {"missing container", [] { return StoreRequest(u"\\??\\C:\\none", DiskSize); }, sizeof(MountRequest),
         STATUS_OBJECT_NAME_NOT_FOUND},
        {"wrong magic",
         [this] {
             MountRequest request = StoreRequest(MakeContainer("plain", DiskSize, DiskSize), DiskSize);
             request.HeaderOffset = 512;
             return request;
         },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_5},
        {"header beyond the store", [this] { return StoreRequest(MakeContainer("short", 4096), DiskSize, 0, 8192); },
         sizeof(MountRequest), STATUS_INVALID_PARAMETER_5},
        {"mount point asked, none named", withMountPoint(u""), sizeof(MountRequest), STATUS_INVALID_PARAMETER_6},
        {"drive letter taken (by volume C:)", withMountPoint(u"\\??\\C:"), sizeof(MountRequest),
         STATUS_OBJECT_NAME_COLLISION},
        {"junction under a missing directory", withMountPoint(u"\\??\\C:\\none\\mnt"), sizeof(MountRequest),
         STATUS_OBJECT_PATH_NOT_FOUND},
        {"junction on a directory with content", withMountPoint(u"\\??\\C:\\full"), sizeof(MountRequest),
         STATUS_DIRECTORY_NOT_EMPTY},
        {"seven characters name a directory", withMountPoint(u"\\??\\Q:\\"), sizeof(MountRequest),
         STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        Answer answer = Mount(1, row.request(), row.inputLength);
        EXPECT_STATUS(answer.status, row.status);
        EXPECT_EQ(answer.information, 0u);
        ExpectIdleAndClean(1);
    }
    EXPECT_TRUE(NamespaceHas("SymbolicLink \\??\\C: -> \\Device\\HarddiskVolume1"));
    EXPECT_FALSE(NamespaceHas("SymbolicLink \\??\\Q: -> \\??\\KorvaneShare_1"));
    EXPECT_EQ(nt::ReadReparseRecord(HostPath("full")), std::nullopt);

    // The name of the refused mount point is gone: a later mount without
    // one, and its unmount, leave volume C:'s link alone.
    ASSERT_STATUS(Mount(1, RamDiskRequest(DiskSize)).status, STATUS_SUCCESS);
    EXPECT_STATUS(Control(1, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    EXPECT_TRUE(NamespaceHas("SymbolicLink \\??\\C: -> \\Device\\HarddiskVolume1"));
}

struct RaisingCallee {
    const char* name;
    std::function<MountRequest()> request;
    // The request during which the callee raises; a mount that is not the
    // raising request comes first and succeeds.
    ULONG raisingCode;
    const char* routine;
    std::function<void()> beforeRequest;
};

TEST_F(MountTest, AnExceptionInAMountOrUnmountLeavesTheSlotIdleWithTheCipherWiped)
{
    std::filesystem::create_directory(HostPath("mnt"));
    auto aesStore = [this] {
        MountRequest request = StoreRequest(MakeContainer("store", DiskSize + 4096), DiskSize, 4096);
        SetKey(request, CipherTypeAes, AesKey);
        return request;
    };
    auto withMountPoint = [](std::function<MountRequest()> base, const std::u16string& mountPoint) {
        return [base, mountPoint] {
            MountRequest request = base();
            SetMountPoint(request, mountPoint);
            return request;
        };
    };
    auto keyedRam = [] {
        MountRequest request = RamDiskRequest(DiskSize);
        SetKey(request, CipherTypeAes, AesKey);
        return request;
    };
    auto emptyStore = [this] { std::filesystem::resize_file(HostPath("store"), 0); };
    const RaisingCallee cases[] = {
        {"drive-letter link", withMountPoint(keyedRam, u"\\??\\R:"), IOCTL_SHARE_MOUNT,
         "IoCreateUnprotectedSymbolicLink", nullptr},
        {"store open", aesStore, IOCTL_SHARE_MOUNT, "ZwCreateFile", nullptr},
        {"header read", aesStore, IOCTL_SHARE_MOUNT, "ZwReadFile", nullptr},
        {"junction directory", withMountPoint(aesStore, u"\\??\\C:\\mnt"), IOCTL_SHARE_MOUNT, "ZwCreateFile", nullptr},
        {"junction control", withMountPoint(aesStore, u"\\??\\C:\\mnt"), IOCTL_SHARE_MOUNT, "ZwFsControlFile", nullptr},
        {"unmount's junction removal", withMountPoint(aesStore, u"\\??\\C:\\mnt"), IOCTL_SHARE_UNMOUNT,
         "ZwFsControlFile", nullptr},
        {"unmount's flush", withMountPoint(aesStore, u"\\??\\R:"), IOCTL_SHARE_UNMOUNT, "ZwFlushBuffersFile", nullptr},
        {"check-media's unmount", aesStore, IOCTL_SHARE_CHECK_MEDIA, "ZwFlushBuffersFile", emptyStore},
    };
    for (const RaisingCallee& row : cases) {
        SCOPED_TRACE(row.name);
        MountRequest request = row.request();
        if (row.raisingCode != IOCTL_SHARE_MOUNT) {
            ASSERT_STATUS(Mount(1, request).status, STATUS_SUCCESS);
            if (row.beforeRequest) {
                row.beforeRequest();
            }
        }
        // The junction's directory is opened after the store.
        unsigned nth = std::string(row.name) == "junction directory" ? 2 : 1;
        machine.GetVerifier().RaiseInCall(row.routine, STATUS_ACCESS_VIOLATION, nth);
        Answer answer = row.raisingCode == IOCTL_SHARE_MOUNT ? Mount(1, request) : Control(1, row.raisingCode);
        machine.GetVerifier().ClearFaults();
        EXPECT_STATUS(answer.status, STATUS_DRIVER_INTERNAL_ERROR);
        ExpectIdleAndClean(1);
        // A second slot's drive letter is none of slot 1's business.
        MountRequest other = RamDiskRequest(DiskSize);
        SetMountPoint(other, u"\\??\\R:");
        ASSERT_STATUS(Mount(2, other).status, STATUS_SUCCESS);
        EXPECT_STATUS(Control(1, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        EXPECT_TRUE(NamespaceHas("SymbolicLink \\??\\R: -> \\??\\KorvaneShare_2"));
        EXPECT_STATUS(Control(2, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        // A removal that raised leaves the reparse point; the next row starts without it.
        std::filesystem::remove(HostPath("mnt") / nt::ReparseRecordName);
    }
}

TEST_F(MountTest, KeyLengthOf256IsAccepted)
{
    MountRequest request = RamDiskRequest(DiskSize);
    SetKey(request, CipherTypeStream, Bytes(256, 0x5C));
    EXPECT_STATUS(Mount(0, request).status, STATUS_SUCCESS);
}

TEST_F(MountTest, AnswersTheSlotIndexOnlyWhenTheOutputHoldsIt)
{
    ULONG answered = 0xAAAAAAAA;
    Answer answer = Mount(6, RamDiskRequest(DiskSize), sizeof(MountRequest), 3, &answered);
    EXPECT_STATUS(answer.status, STATUS_SUCCESS);
    EXPECT_EQ(answer.information, 0u);
    EXPECT_STATUS(Control(6, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);

    answer = Mount(6, RamDiskRequest(DiskSize), sizeof(MountRequest), 4, &answered);
    EXPECT_STATUS(answer.status, STATUS_SUCCESS);
    EXPECT_EQ(answer.information, 4u);
    EXPECT_EQ(answered, 6u);
}

TEST_F(MountTest, ASecondMountIsRefusedAndLeavesTheFirstAlone)
{
    MountRequest first = StoreRequest(MakeContainer("first", DiskSize + 512), DiskSize, 512);
    ASSERT_STATUS(Mount(2, first).status, STATUS_SUCCESS);
    Bytes data(512, 0x77);
    ASSERT_STATUS(Write(2, 0, data.data(), 512).status, STATUS_SUCCESS);

    MountRequest second = RamDiskRequest(2 * DiskSize);
    second.ReadOnly = 1;
    EXPECT_STATUS(Mount(2, second).status, STATUS_DEVICE_ALREADY_ATTACHED);
    EXPECT_TRUE(Slot(2).IsMounted());
    EXPECT_FALSE(Slot(2).IsReadOnly());
    EXPECT_EQ(Slot(2).GetDiskSize(), DiskSize);
    Bytes back(512);
    EXPECT_STATUS(Read(2, 0, back.data(), 512).status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);
}

TEST_F(MountTest, ReadOnlyMountsOpenAnyStoreAndRefuseWrites)
{
    std::u16string path = MakeContainer("foreign", DiskSize, DiskSize);
    MountRequest request = StoreRequest(path, DiskSize);
    request.ReadOnly = 1;
    ASSERT_STATUS(Mount(0, request).status, STATUS_SUCCESS);
    EXPECT_TRUE(Slot(0).IsReadOnly());
    EXPECT_TRUE(Slot(0).GetDeviceObject()->Characteristics & FILE_READ_ONLY_DEVICE);
    Bytes data(512, 1);
    Answer write = Write(0, 0, data.data(), 512);
    EXPECT_STATUS(write.status, STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_FALSE(write.pended);
    EXPECT_STATUS(Read(0, 0, data.data(), 512).status, STATUS_SUCCESS);
    EXPECT_EQ(data, Bytes(512, 0));
    // The same store mounted writable fails its header check.
    EXPECT_STATUS(Control(0, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    request.ReadOnly = 0;
    EXPECT_STATUS(Mount(0, request).status, STATUS_INVALID_PARAMETER_5);
}

TEST_F(MountTest, RamDisksStartZeroedWithOrWithoutADriveLetter)
{
    for (const std::u16string& mountPoint :
         {std::u16string(), std::u16string(u"\\??\\R:"), std::u16string(u"\\??\\7:")}) {
        SCOPED_TRACE(std::string(mountPoint.begin(), mountPoint.end()));
        MountRequest request = RamDiskRequest(0x10000);
        if (!mountPoint.empty()) {
            SetMountPoint(request, mountPoint);
        }
        ASSERT_STATUS(Mount(4, request).status, STATUS_SUCCESS);
        Bytes contents(0x10000, 0xEE);
        EXPECT_STATUS(Read(4, 0, contents.data(), 0x10000).status, STATUS_SUCCESS);
        EXPECT_EQ(contents, Bytes(0x10000, 0));
        std::string link = "SymbolicLink " + std::string(mountPoint.begin(), mountPoint.end()) +
                           " -> \\??\\KorvaneShare_4";
        if (!mountPoint.empty()) {
            EXPECT_TRUE(NamespaceHas(link));
        }
        // Leave something behind for the next mount to not see.
        EXPECT_STATUS(Write(4, 0, Bytes(512, 9).data(), 512).status, STATUS_SUCCESS);
        EXPECT_STATUS(Control(4, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        EXPECT_FALSE(NamespaceHas(link));
    }
}

// The mount-point reparse buffer for slot 3, as the record layout gives it:
// the substitute name is the slot's link and a backslash, the print name
// empty.
Bytes Slot3Junction()
{
    std::u16string name = u"\\??\\KorvaneShare_3\\";
    Bytes bytes = {0x03, 0x00, 0x00, 0xA0, 50, 0, 0, 0, 0, 0, 38, 0, 40, 0, 0, 0};
    for (char16_t character : name) {
        bytes.push_back(static_cast<unsigned char>(character));
        bytes.push_back(static_cast<unsigned char>(character >> 8));
    }
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

TEST_F(MountTest, AJunctionAimsItsDirectoryAtTheSlotAndTheUnmountTakesItBack)
{
    MountRequest request = StoreRequest(MakeContainer("store", DiskSize), DiskSize);
    SetMountPoint(request, u"\\??\\C:\\mnt");
    ASSERT_STATUS(Mount(3, request).status, STATUS_SUCCESS);
    EXPECT_EQ(nt::ReadReparseRecord(HostPath("mnt")), Slot3Junction());
    EXPECT_STATUS(Control(3, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    EXPECT_EQ(nt::ReadReparseRecord(HostPath("mnt")), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("mnt"))) << "the directory outlives the unmount";

    // A directory removed while mounted comes back, empty, at the unmount.
    ASSERT_STATUS(Mount(3, request).status, STATUS_SUCCESS);
    std::filesystem::remove_all(HostPath("mnt"));
    EXPECT_STATUS(Control(3, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("mnt")));
}

TEST_F(MountTest, PhysicalDrivesTellTheirNumberWhenTheyCan)
{
    Bytes image(DiskSize + 1024, 0);
    const unsigned char magic[] = {'v', 'r', 'o', 'K'};
    std::copy(magic, magic + 4, image.begin());
    WriteHostFile(HostPath("drive5.img"), image);
    WriteHostFile(HostPath("drive6.img"), image);
    ASSERT_STATUS(machine.AttachPhysicalDrive(5, HostPath("drive5.img")), STATUS_SUCCESS);
    ASSERT_STATUS(machine.AttachPhysicalDrive(6, HostPath("drive6.img"), {.answersDeviceNumber = false}),
                  STATUS_SUCCESS);

    // The prefix is recognised whatever its case.
    ASSERT_STATUS(Mount(0, StoreRequest(u"\\??\\physicaldrive5", DiskSize, 1024)).status, STATUS_SUCCESS);
    EXPECT_EQ(Slot(0).GetPhysicalDriveNumber(), 5);
    Bytes data(512, 0x3C);
    ASSERT_STATUS(Write(0, 512, data.data(), 512).status, STATUS_SUCCESS);
    Bytes stored = ReadHostFile(HostPath("drive5.img"));
    EXPECT_EQ(Bytes(stored.begin() + 1536, stored.begin() + 2048), data);

    ASSERT_STATUS(Mount(1, StoreRequest(u"\\??\\PhysicalDrive6", DiskSize, 1024)).status, STATUS_SUCCESS);
    EXPECT_EQ(Slot(1).GetPhysicalDriveNumber(), -1);
    EXPECT_STATUS(Control(1, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    // A container file is no drive, whatever it answers.
    ASSERT_STATUS(Mount(1, StoreRequest(MakeContainer("file", DiskSize), DiskSize)).status, STATUS_SUCCESS);
    EXPECT_EQ(Slot(1).GetPhysicalDriveNumber(), -1);
}

// An allocation a sweep must fail at least once: its size when that tells
// it (0 otherwise) and the status its failure ends the mount with.
struct NamedAllocation {
    const char* name;
    size_t size;
    NTSTATUS status;
};

struct SweepCase {
    const char* name;
    std::function<MountRequest()> request;
    std::vector<NamedAllocation> named;
};

TEST_F(MountTest, EveryAllocationFailingInTurnLeavesTheSlotIdle)
{
    const SweepCase cases[] = {
        {"AES container with a junction",
         [this] {
             MountRequest request = StoreRequest(MakeContainer("store", DiskSize), DiskSize);
             SetKey(request, CipherTypeAes, AesKey);
             SetMountPoint(request, u"\\??\\C:\\mnt");
             return request;
         },
         // The reparse buffer: \??\KorvaneShare_5\ and 20 bytes.
         {{"header read", 512, STATUS_INVALID_PARAMETER_5},
          {"mount-point name", 0, STATUS_INVALID_PARAMETER},
          {"reparse buffer", 58, STATUS_INSUFFICIENT_RESOURCES}}},
        {"SM4 RAM disk with a drive letter",
         [] {
             MountRequest request = RamDiskRequest(DiskSize);
             SetKey(request, CipherTypeSm4, AesKey);
             SetMountPoint(request, u"\\??\\S:");
             return request;
         },
         {{"RAM buffer", DiskSize, STATUS_INSUFFICIENT_RESOURCES}, {"mount-point name", 0, STATUS_INVALID_PARAMETER}}},
    };
    for (const SweepCase& row : cases) {
        SCOPED_TRACE(row.name);
        MountRequest request = row.request();
        std::vector<NamedAllocation> failed;
        for (unsigned nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
            machine.GetVerifier().FailAllocation(nth);
            Answer answer = Mount(5, request);
            std::optional<nt::PoolRequest> failure = machine.GetVerifier().FailedAllocation();
            machine.GetVerifier().ClearFaults();
            if (!failure) {
                EXPECT_STATUS(answer.status, STATUS_SUCCESS);
                break;
            }
            failed.push_back({"", failure->size, answer.status});
            EXPECT_FALSE(NT_SUCCESS(answer.status)) << nt::DescribeStatus(answer.status);
            ExpectIdleAndClean(5);
            ASSERT_LT(nth, 50u);
        }
        for (const NamedAllocation& named : row.named) {
            bool reached = std::any_of(failed.begin(), failed.end(), [&](const NamedAllocation& failure) {
                return failure.status == named.status && (named.size == 0 || failure.size == named.size);
            });
            EXPECT_TRUE(reached) << named.name << " was never failed";
        }
        EXPECT_STATUS(Control(5, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    }
}

TEST_F(MountTest, AnUnmountedSlotKeepsTheFactsOfItsLastMount)
{
    MountRequest request = StoreRequest(MakeContainer("store", 3 * DiskSize), 2 * DiskSize);
    request.ReadOnly = 1;
    ASSERT_STATUS(Mount(8, request).status, STATUS_SUCCESS);
    EXPECT_STATUS(Control(8, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    EXPECT_FALSE(Slot(8).IsMounted());
    EXPECT_TRUE(Slot(8).IsReadOnly());
    EXPECT_EQ(Slot(8).GetDiskSize(), 2 * DiskSize);
    // An unmount of an idle slot is no error.
    EXPECT_STATUS(Control(8, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
}

} // namespace
} // namespace test

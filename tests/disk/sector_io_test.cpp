// The sector path: alignment to the cipher's unit, the bounds of the disk,
// where in the store the bytes land and how they are stored, what the
// requester is told, and a store that vanishes.
#include "korvane_cipher.h"
#include "korvane_interface.h"
#include "tests/disk/disk_test.h"
#include "tests/support/openssl_ecb.h"
#include "tests/support/random_bytes.h"

#include <algorithm>
#include <fstream>

namespace test {
namespace {

// Transfers data to and from mounted disks at chosen offsets and checks the status, the byte count
// and the data. For file-backed disks it also opens the container on the host and inspects the
// stored bytes. A test typically builds a container, fills in a MountRequest, sets a key if a
// cipher is wanted, mounts, and then reads or writes. Those that check enciphered bytes unmount
// the slot before opening the container, and compare with openssl, with CipherContext, or with
// other sectors of the same disk. Store failures come from verifier hooks, a container that is too
// short, or a volume that is taken away.
constexpr ULONGLONG RamSize = 0x10000;
// A fixed key for tests about alignment, position or failure; those that compare with openssl draw
// random keys.
const Bytes Key16 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

class SectorIoTest : public DiskTest {};

struct AlignmentCase {
    ULONG cipher;
    ULONGLONG offset;
    ULONG length;
    NTSTATUS status;
};

// For the block ciphers offset and length must each be a multiple of 16: offset 8 fails despite a
// length of 16, length 24 fails despite an offset of 0, and 16 with 32 passes. Without a cipher,
// or with the stream cipher, even offset 3 and length 5 are accepted.
TEST_F(SectorIoTest, BlockCiphersNeedWholeBlocksAndTheOthersNothing)
{
    const AlignmentCase cases[] = {
        {CipherTypeAes, 8, 16, STATUS_DATATYPE_MISALIGNMENT},
        {CipherTypeAes, 0, 24, STATUS_DATATYPE_MISALIGNMENT},
        {CipherTypeAes, 16, 32, STATUS_SUCCESS},
        {CipherTypeSm4, 8, 16, STATUS_DATATYPE_MISALIGNMENT},
        {CipherTypeSm4, 0, 24, STATUS_DATATYPE_MISALIGNMENT},
        {CipherTypeSm4, 16, 32, STATUS_SUCCESS},
        {CipherTypeNone, 3, 5, STATUS_SUCCESS},
        {CipherTypeStream, 3, 5, STATUS_SUCCESS},
        {CipherTypeAesAlternate, 8, 16, STATUS_DATATYPE_MISALIGNMENT},
    };
    for (const AlignmentCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "cipher " << row.cipher << ", offset " << row.offset << ", length "
                                        << row.length);
        MountRequest request = RamDiskRequest(RamSize);
        // The row without a cipher passes an empty key.
        SetKey(request, row.cipher, row.cipher == CipherTypeNone ? Bytes{} : Key16);
        ASSERT_STATUS(Mount(0, request).status, STATUS_SUCCESS);
        Bytes written(row.length, 0xA5);
        Answer write = Write(0, row.offset, written.data(), row.length);
        EXPECT_STATUS(write.status, row.status);
        // The buffer starts as zeros and the written bytes are 0xA5, so a read that succeeds
        // without filling the buffer is caught by the comparison.
        Bytes read(row.length, 0);
        Answer answer = Read(0, row.offset, read.data(), row.length);
        EXPECT_STATUS(answer.status, row.status);
        if (NT_SUCCESS(row.status)) {
            EXPECT_EQ(write.information, row.length);
            EXPECT_EQ(answer.information, row.length);
            EXPECT_EQ(read, written);
        }
        // Frees slot 0 for the next row, which mounts a new disk with another cipher.
        ASSERT_STATUS(Control(0, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    }
}

struct BoundsCase {
    const char* name;
    bool write;
    ULONGLONG offset;
    ULONG length;
    NTSTATUS status;
};

TEST_F(SectorIoTest, TransfersStayInsideTheDiskOnEveryStore)
{
    // The disk ends at 0x10000. A sector at 0xFE00 ends exactly there and is allowed; one at
    // 0xFE10 ends at 0x10010 and is refused. In the wrapping rows 0xFFFFFFFFFFFFFE00 + 0x400 comes
    // to 0x200 in 64 bits, which looks like an end inside the disk, so a check that trusts the sum
    // alone would let them through.
    const BoundsCase cases[] = {
        {"write of the last sector", true, 0xFE00, 512, STATUS_SUCCESS},
        {"write past the end", true, 0xFE10, 512, STATUS_INVALID_PARAMETER},
        {"read of the last sector", false, 0xFE00, 512, STATUS_SUCCESS},
        {"read past the end", false, 0xFE10, 512, STATUS_INVALID_PARAMETER},
        {"read at the end", false, 0x10000, 512, STATUS_INVALID_PARAMETER},
        {"write whose end wraps around", true, 0xFFFFFFFFFFFFFE00ULL, 1024, STATUS_INVALID_PARAMETER},
        {"read whose end wraps around", false, 0xFFFFFFFFFFFFFE00ULL, 1024, STATUS_INVALID_PARAMETER},
    };
    // A RAM disk, and a file disk whose store goes on beyond the disk: what
    // lies there is no business of the disk's users.
    WriteHostFile(HostPath("store"), Bytes(2 * RamSize, 0xCD));
    // The store holds 0x20000 bytes, so a read at 0x10000 would find data there. The refusal has
    // to come from the mounted size, not from the end of the file.
    MountRequest file = StoreRequest(u"\\??\\C:\\store", RamSize);
    file.ReadOnly = 1;
    ASSERT_STATUS(Mount(0, RamDiskRequest(RamSize)).status, STATUS_SUCCESS);
    ASSERT_STATUS(Mount(1, file).status, STATUS_SUCCESS);
    for (ULONG slot : {0u, 1u}) {
        for (const BoundsCase& row : cases) {
            SCOPED_TRACE(testing::Message() << row.name << " on slot " << slot);
            // Slot 1 is mounted read-only, so a write would be refused for that reason and say
            // nothing about bounds. The writable mount below covers that case.
            if (slot == 1 && row.write) {
                continue;
            }
            Bytes buffer(row.length, 0x11);
            Answer answer = row.write ? Write(slot, row.offset, buffer.data(), row.length)
                                      : Read(slot, row.offset, buffer.data(), row.length);
            EXPECT_STATUS(answer.status, row.status);
            EXPECT_EQ(answer.information, NT_SUCCESS(row.status) ? row.length : 0u);
        }
    }
    // Writes are bounded on a writable file disk as well.
    ASSERT_STATUS(Control(1, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    MakeContainer("writable", 2 * RamSize);
    ASSERT_STATUS(Mount(1, StoreRequest(u"\\??\\C:\\writable", RamSize)).status, STATUS_SUCCESS);
    Bytes sector(512, 0x22);
    EXPECT_STATUS(Write(1, 0xFE10, sector.data(), 512).status, STATUS_INVALID_PARAMETER);
    // The refused write must not have stored even the part that would have fitted, from 0xFE10 to
    // 0x10000. The container is still zeros apart from the four marker bytes that MakeContainer
    // puts at its start.
    Bytes expected(2 * RamSize, 0);
    std::copy_n("vroK", 4, expected.begin());
    EXPECT_EQ(ReadHostFile(HostPath("writable")), expected);
}

TEST_F(SectorIoTest, AFileTransferReportsWhatTheStoreDelivered)
{
    // The store ends half-way through the disk.
    MakeContainer("short", 4096 + 1024);
    // The disk claims 8192 bytes from store offset 4096 on, but the container ends at 5120, so
    // only the first 1024 bytes of the disk have anything behind them.
    ASSERT_STATUS(Mount(2, StoreRequest(u"\\??\\C:\\short", 8192, 4096)).status, STATUS_SUCCESS);
    Bytes buffer(2048, 0xFF);
    Answer answer = Read(2, 0, buffer.data(), 2048);
    EXPECT_STATUS(answer.status, STATUS_SUCCESS);
    // The read starts at store offset 4096 and asks for 2048 bytes; 1024 exist, and a short read
    // counts as a success that reports its true length.
    EXPECT_EQ(answer.information, 1024u);
    // Disk offset 4096 lies within the 8192 bytes of the disk, so the bounds check passes it. It
    // maps to store offset 8192, beyond the end of the container, and the store's own error
    // reaches the requester.
    EXPECT_STATUS(Read(2, 4096, buffer.data(), 512).status, STATUS_END_OF_FILE);
    EXPECT_TRUE(Slot(2).IsMounted()) << "an ordinary store failure leaves the disk mounted";
}

// A read that runs past the end of a store that ends inside the disk gets
// what the store had, whether the cipher moves it in pieces or the plain
// road in one: also when the store ends exactly where a piece does.
TEST_F(SectorIoTest, AReadPastAShortStoreGetsWhatTheStoreHadOnEveryRoad)
{
    constexpr ULONGLONG DiskSize = 1 << 20;
    RandomBytes random;
    SCOPED_TRACE(testing::Message() << "seed " << random.Seed());
    const std::pair<ULONG, size_t> ciphers[] = {
        {CipherTypeNone, 0}, {CipherTypeStream, 40}, {CipherTypeAes, 32}, {CipherTypeSm4, 16}};
    for (auto [cipher, keySize] : ciphers) {
        for (ULONG storeSize : {256u << 10, 512u << 10, 768u << 10, (256u << 10) + 4096}) {
            SCOPED_TRACE(testing::Message() << "cipher " << cipher << ", store of " << storeSize << " bytes");
            const Bytes stored = random.Next(storeSize);
            WriteHostFile(HostPath("short"), stored);
            const Bytes key = random.Next(keySize);
            MountRequest request = StoreRequest(u"\\??\\C:\\short", DiskSize);
            request.ReadOnly = TRUE;
            SetKey(request, cipher, key);
            ASSERT_STATUS(Mount(2, request).status, STATUS_SUCCESS);
            Bytes expected = stored;
            if (cipher != CipherTypeNone) {
                auto reference = std::make_unique<CipherContext>();
                ASSERT_TRUE(reference->Setup(cipher, key.data(), static_cast<ULONG>(key.size())));
                reference->Decrypt(stored.data(), 0, storeSize, expected.data());
                reference->Wipe();
            }
            for (ULONG length : {storeSize + (256u << 10), ULONG(DiskSize)}) {
                Bytes buffer(length, 0xEE);
                const Answer answer = Read(2, 0, buffer.data(), length);
                EXPECT_STATUS(answer.status, STATUS_SUCCESS);
                EXPECT_EQ(answer.information, storeSize);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << "read of " << length;
            }
            Bytes sector(512);
            EXPECT_STATUS(Read(2, storeSize, sector.data(), 512).status, STATUS_END_OF_FILE);
            ASSERT_STATUS(Control(2, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
        }
    }
}

// The stored form of a disk is its plaintext enciphered sector by sector at
// DataOffset + i; openssl is the reference for the block ciphers.
struct FormatCase {
    ULONG cipher;
    const char* openssl;
    Bytes key;
};

TEST_F(SectorIoTest, StoredBytesDecipherWithOpensslToWhatWasWritten)
{
    RandomBytes random;
    // The seed appears with any failure, so the run can be repeated with the same keys and data.
    SCOPED_TRACE(testing::Message() << "seed " << random.Seed());
    // Both AES rows mount with the same cipher type; the key length alone, 16 or 32 bytes, selects
    // AES-128 or AES-256.
    const FormatCase cases[] = {
        {CipherTypeAes, "aes-128-ecb", random.Next(16)},
        {CipherTypeAes, "aes-256-ecb", random.Next(32)},
        {CipherTypeSm4, "sm4-ecb", random.Next(16)},
    };
    // Both offsets are nonzero, so leaving either out of the sum shows. Disk offset 1536 must land
    // at store offset 8192 + 1536 = 9728.
    constexpr ULONGLONG DataOffset = 8192;
    constexpr ULONGLONG DiskOffset = 1536;
    for (const FormatCase& row : cases) {
        SCOPED_TRACE(row.openssl);
        MakeContainer("container", DataOffset + RamSize, 512);
        MountRequest request = StoreRequest(u"\\??\\C:\\container", RamSize, DataOffset, 512);
        SetKey(request, row.cipher, row.key);
        ASSERT_STATUS(Mount(9, request).status, STATUS_SUCCESS);
        Bytes plaintext = random.Next(4096);
        ASSERT_STATUS(Write(9, DiskOffset, plaintext.data(), 4096).status, STATUS_SUCCESS);
        Bytes back(4096);
        EXPECT_STATUS(Read(9, DiskOffset, back.data(), 4096).status, STATUS_SUCCESS);
        // Reading back what was written would also work with no cipher at all, which is why the
        // stored bytes are examined separately below.
        EXPECT_EQ(back, plaintext);
        ASSERT_STATUS(Control(9, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);

        Bytes container = ReadHostFile(HostPath("container"));
        auto start = container.begin() + static_cast<std::ptrdiff_t>(DataOffset + DiskOffset);
        Bytes stored(start, start + 4096);
        EXPECT_NE(stored, plaintext);
        // The last argument false asks openssl to decipher. ECB has no chaining and no position,
        // so the 4096 stored bytes can be deciphered in one call, whatever sectors they came from.
        EXPECT_EQ(OpensslEcb(row.openssl, row.key, stored, false), plaintext);
        // Nothing else of the container changed.
        container.erase(start, start + 4096);
        // With the written range cut out, the rest must be zeros apart from the marker. That sits
        // at 512, ahead of the cut, so erasing did not shift it.
        Bytes untouched(DataOffset + RamSize - 4096, 0);
        std::copy_n("vroK", 4, untouched.begin() + 512);
        EXPECT_EQ(container, untouched);
    }
}

TEST_F(SectorIoTest, TheCipherPositionIsTheDiskOffsetCutTo32Bits)
{
    // A sparse container a little larger than 4 GiB.
    constexpr ULONGLONG DiskSize = 0x100000000ULL + 4096;
    MakeContainer("large", 4096);
    // Extending the file adds zeros without writing them, so a disk of over 4 GiB costs little
    // time and, where the file system keeps sparse files, little space.
    std::filesystem::resize_file(HostPath("large"), DiskSize);
    MountRequest request = StoreRequest(u"\\??\\C:\\large", DiskSize);
    SetKey(request, CipherTypeStream, Key16);
    ASSERT_STATUS(Mount(0, request).status, STATUS_SUCCESS);
    // The same plaintext goes to all three offsets, so any difference between the stored sectors
    // comes from the cipher position alone, and no reference cipher is needed.
    Bytes plaintext(512, 0x42);
    for (ULONGLONG offset : {512ULL, 1024ULL, 0x100000000ULL + 512}) {
        ASSERT_STATUS(Write(0, offset, plaintext.data(), 512).status, STATUS_SUCCESS);
    }
    ASSERT_STATUS(Control(0, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);

    std::ifstream store(HostPath("large"), std::ios::binary);
    auto storedAt = [&store](ULONGLONG offset) {
        Bytes bytes(512);
        store.seekg(static_cast<std::streamoff>(offset));
        store.read(reinterpret_cast<char*>(bytes.data()), 512);
        return bytes;
    };
    Bytes low = storedAt(512);
    EXPECT_NE(low, plaintext);
    EXPECT_NE(storedAt(1024), low) << "the position takes part in the keystream";
    // Cut to 32 bits, 0x100000200 becomes 0x200, the position of the first sector, so the two are
    // stored alike. A change to how the position is derived would make existing containers
    // unreadable beyond 4 GiB.
    EXPECT_EQ(storedAt(0x100000000ULL + 512), low);
}

// Long transfers reach the store and the requester in pieces; what is
// stored must be what one pass of the cipher over the whole transfer gives,
// also where the position passes 4 GiB in the middle of a transfer.
struct LongTransferCase {
    ULONG cipher;
    ULONGLONG offset;
};

TEST_F(SectorIoTest, ALongTransferIsStoredAsOnePassOfTheCipherWouldStoreIt)
{
    RandomBytes random;
    SCOPED_TRACE(testing::Message() << "seed " << random.Seed());
    // Whole sectors, as the store takes them, but no whole number of pieces.
    constexpr ULONG Length = (1 << 20) + 4096 + 512;
    // Leaves room beyond 4 GiB for the last case: it starts 524800 bytes below that mark and is
    // 1053184 long, so it ends 528384 bytes above it, within the 2 MiB allowed.
    constexpr ULONGLONG DiskSize = 0x100000000ULL + (2 << 20);
    const LongTransferCase cases[] = {
        {CipherTypeAes, 4096},
        {CipherTypeStream, 512},
        {CipherTypeStream, 0x100000000ULL - (512 << 10) - 512},
    };
    Bytes key = random.Next(16);
    // Stands in for openssl on the stream cipher. As it comes from korvane_cipher.h, those rows
    // show that splitting a transfer changes nothing, not that the keystream itself is right.
    CipherContext reference;
    for (const LongTransferCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "cipher " << row.cipher << " at " << row.offset);
        MakeContainer("long", 4096);
        std::filesystem::resize_file(HostPath("long"), DiskSize);
        MountRequest request = StoreRequest(u"\\??\\C:\\long", DiskSize);
        SetKey(request, row.cipher, key);
        ASSERT_STATUS(Mount(3, request).status, STATUS_SUCCESS);
        Bytes plaintext = random.Next(Length);
        Answer written = Write(3, row.offset, plaintext.data(), Length);
        ASSERT_STATUS(written.status, STATUS_SUCCESS);
        EXPECT_EQ(written.information, Length);
        Bytes back(Length);
        Answer read = Read(3, row.offset, back.data(), Length);
        ASSERT_STATUS(read.status, STATUS_SUCCESS);
        EXPECT_EQ(read.information, Length);
        EXPECT_TRUE(back == plaintext) << "what was read back differs from what was written";
        ASSERT_STATUS(Control(3, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);

        std::ifstream store(HostPath("long"), std::ios::binary);
        Bytes stored(Length);
        store.seekg(static_cast<std::streamoff>(row.offset));
        store.read(reinterpret_cast<char*>(stored.data()), Length);
        Bytes expected(Length);
        if (row.cipher == CipherTypeAes) {
            // Here the last argument true makes openssl encipher, so the comparison is made on
            // stored bytes and not on plaintext.
            expected = OpensslEcb("aes-128-ecb", key, plaintext, true);
        } else {
            ASSERT_TRUE(reference.Setup(row.cipher, key.data(), ULONG(key.size())));
            // One call covers the whole length from the offset cut to 32 bits. In the last case
            // that is 0xFFF7FE00, so the position passes the 32-bit limit after 0x80200 bytes,
            // inside this single call.
            reference.Encrypt(plaintext.data(), static_cast<ULONG>(row.offset), Length, expected.data());
        }
        EXPECT_TRUE(stored == expected) << "stored bytes differ from one pass of the cipher";
    }
    reference.Wipe();
}

TEST_F(SectorIoTest, AReadThatFailsPartWayLeavesNothingDecipheredWithTheRequester)
{
    constexpr ULONG Length = 1 << 20;
    MakeContainer("store", Length);
    MountRequest request = StoreRequest(u"\\??\\C:\\store", Length);
    SetKey(request, CipherTypeAes, Key16);
    ASSERT_STATUS(Mount(5, request).status, STATUS_SUCCESS);
    Bytes plaintext(Length, 0x6B);
    ASSERT_STATUS(Write(5, 0, plaintext.data(), Length).status, STATUS_SUCCESS);
    // The first piece arrives and is deciphered; the second read fails.
    machine.GetVerifier().FailCall("ZwReadFile", STATUS_UNEXPECTED_IO_ERROR, 2);
    // The buffer holds 0xEE and the disk's plaintext is 0x6B throughout, so a 0x6B found after the
    // failure points to data deciphered into the requester's memory.
    Bytes buffer(Length, 0xEE);
    Answer answer = Read(5, 0, buffer.data(), Length);
    EXPECT_STATUS(answer.status, STATUS_UNEXPECTED_IO_ERROR);
    // A piece did arrive, yet no bytes are reported: a store error fails the whole transfer,
    // unlike the short read at the end of a store, which succeeds with a partial count.
    EXPECT_EQ(answer.information, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x6B), 0) << "plaintext of a failed read reached the requester";
    EXPECT_TRUE(Slot(5).IsMounted());
}

TEST_F(SectorIoTest, AStoreThatVanishesUnmountsTheDisk)
{
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        MakeContainer("store", RamSize);
        ASSERT_STATUS(Mount(4, StoreRequest(u"\\??\\C:\\store", RamSize)).status, STATUS_SUCCESS);
        // The volume goes away while the disk is mounted, so the slot learns of it only from its
        // next transfer.
        ASSERT_STATUS(machine.VanishVolume(u'C'), STATUS_SUCCESS);
        Bytes sector(512, 0x33);
        Answer first = write ? Write(4, 0, sector.data(), 512) : Read(4, 0, sector.data(), 512);
        // This status unmounts the disk, whereas an end of file or an I/O error in the tests above
        // leaves it mounted. The following read is then refused without pending.
        EXPECT_STATUS(first.status, STATUS_DEVICE_DOES_NOT_EXIST);
        EXPECT_FALSE(Slot(4).IsMounted());
        Answer next = Read(4, 0, sector.data(), 512);
        EXPECT_STATUS(next.status, STATUS_NO_MEDIA_IN_DEVICE);
        EXPECT_FALSE(next.pended);
        // Brings the volume back for the second round, which creates its container there again.
        // Slot 4 needs no unmount, since the failed transfer has already emptied it.
        ASSERT_STATUS(machine.MountVolume(u'C', volume.Path()), STATUS_SUCCESS);
    }
}

// A read built by another driver, without the MDL a disk transfer carries.
TEST_F(SectorIoTest, ATransferWithoutAnMdlIsRefused)
{
    ASSERT_STATUS(Mount(5, RamDiskRequest(RamSize)).status, STATUS_SUCCESS);
    PDEVICE_OBJECT device = Slot(5).GetDeviceObject();
    // Starts as a failure because the ASSERT in the lambda leaves only the lambda. If the request
    // cannot be built, the check after it still fails.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine.RunAsSystem([&] {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK statusBlock{};
        // Serves as a blank request: with no buffers given it carries no MDL, and the code 0 is
        // not meant to reach the driver as a control request.
        PIRP irp = IoBuildDeviceIoControlRequest(0, device, nullptr, 0, nullptr, 0, FALSE, &done, &statusBlock);
        ASSERT_NE(irp, nullptr);
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        // The next stack location is what the driver will see, so it must be rewritten between
        // building the request and sending it. Length and offset are valid for this disk, which
        // leaves the absent MDL as the reason for the refusal.
        stack->MajorFunction = IRP_MJ_READ;
        stack->Parameters.Read.Length = 512;
        stack->Parameters.Read.ByteOffset.QuadPart = 0;
        status = IofCallDriver(device, irp);
        if (status == STATUS_PENDING) {
            // The event and the status block live on this stack frame, so the lambda must not
            // return while the request is pending.
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = statusBlock.Status;
        }
    });
    EXPECT_STATUS(status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Slot(5).IsMounted());
}

} // namespace
} // namespace test

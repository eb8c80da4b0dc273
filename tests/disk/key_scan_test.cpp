// No key material outlives a disk: after an unmount, and after a mount that
// failed once the cipher was set up, neither the key nor any of its round
// keys is found in any pool block the driver holds (its root object among
// them); and once a disk is mounted, its key is in no freed pool block, no
// request buffer, in use or kept for reuse, and no system thread's stack
// after its transfers, on every road the cipher can take here. The AES round keys come from openssl, so the scan does
// not rely on the driver's own idea of its schedules.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "client/library/share_client.h"
#include "korvane_cipher.h"
#include "korvane_interface.h"
#include "tests/disk/disk_test.h"
#include "tests/support/context_paths.h"
#include "tests/support/random_bytes.h"

#include <openssl/aes.h>

#include <cstring>
#include <iostream>
#include <map>

namespace test {
namespace {

constexpr ULONGLONG DiskSize = 64 * 1024;
constexpr size_t Window = 16;

using Needles = std::vector<Bytes>;

// Every 16-byte window, at 4-byte steps, that is not all zeros.
void AddWindows(Needles& needles, const void* start, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(start);
    for (size_t offset = 0; offset + Window <= size; offset += 4) {
        Bytes window(bytes + offset, bytes + offset + Window);
        if (window != Bytes(Window, 0)) {
            needles.push_back(std::move(window));
        }
    }
}

// The AES encryption schedule as bytes in key order, from openssl.
Bytes OpensslRoundKeys(const Bytes& key)
{
    AES_KEY schedule;
    EXPECT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &schedule), 0);
    // openssl keeps each word in the order of its own code paths; the first
    // round key is the key itself, which tells the order.
    uint32_t first = uint32_t(key[0]) << 24 | uint32_t(key[1]) << 16 | uint32_t(key[2]) << 8 | key[3];
    bool mostSignificantFirst = schedule.rd_key[0] == first;
    Bytes bytes;
    for (int word = 0; word < 4 * (schedule.rounds + 1); ++word) {
        for (int byte = 0; byte < 4; ++byte) {
            int shift = mostSignificantFirst ? 24 - 8 * byte : 8 * byte;
            bytes.push_back(static_cast<unsigned char>(schedule.rd_key[word] >> shift));
        }
    }
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), Bytes(key.begin(), key.begin() + 16));
    return bytes;
}

struct ScanCase {
    const char* name;
    ULONG cipher;
    size_t keySize;
};

class KeyScanTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        machine.GetVerifier().KeepFreedPoolContents();
    }

    // Memories of each kind that hold a needle, and how many were scanned.
    struct Scan {
        std::map<nt::MemoryKind, size_t> holding;
        std::map<nt::MemoryKind, size_t> visited;
    };

    Scan ScanMemory(const Needles& needles)
    {
        Scan scan;
        machine.GetVerifier().ForEachMemory([&](const void* block, size_t size, nt::MemoryKind kind) {
            ++scan.visited[kind];
            for (const Bytes& needle : needles) {
                if (memmem(block, size, needle.data(), needle.size()) != nullptr) {
                    ++scan.holding[kind];
                    return;
                }
            }
        });
        return scan;
    }

    size_t PoolBlocksHolding(const Needles& needles)
    {
        size_t found = 0;
        machine.GetVerifier().ForEachPoolBlock([&](const void* block, size_t size, ULONG) {
            for (const Bytes& needle : needles) {
                if (memmem(block, size, needle.data(), needle.size()) != nullptr) {
                    ++found;
                    return;
                }
            }
        });
        return found;
    }

    // The key, and what the slot's cipher holds while mounted.
    Needles MaterialOf(const CipherContext& cipher, ULONG type, const Bytes& key)
    {
        Needles needles;
        AddWindows(needles, key.data(), key.size());
        switch (type) {
        case CipherTypeAes: {
            Bytes openssl = OpensslRoundKeys(key);
            size_t words = 4 * (cipher.AesEncrypt.nr + 1);
            EXPECT_EQ(Bytes(reinterpret_cast<const unsigned char*>(cipher.AesEncrypt.rk),
                            reinterpret_cast<const unsigned char*>(cipher.AesEncrypt.rk + words)),
                      openssl)
                << "the slot holds the standard schedule";
            AddWindows(needles, openssl.data(), openssl.size());
            AddWindows(needles, cipher.AesDecrypt.rk, words * 4);
            break;
        }
        case CipherTypeSm4:
            AddWindows(needles, cipher.Sm4Encrypt.RoundKeys, sizeof cipher.Sm4Encrypt.RoundKeys);
            AddWindows(needles, cipher.Sm4Decrypt.RoundKeys, sizeof cipher.Sm4Decrypt.RoundKeys);
            break;
        case CipherTypeStream:
            AddWindows(needles, cipher.Permutation, sizeof cipher.Permutation);
            // A row at each end of the table stands for all of them.
            AddWindows(needles, cipher.StreamRows, StreamRowLength);
            AddWindows(needles, cipher.StreamRows + StreamRowsLength - StreamRowLength, StreamRowLength);
            break;
        }
        return needles;
    }
};

TEST_F(KeyScanTest, NeitherKeyNorRoundKeysOutliveAnUnmount)
{
    RandomBytes random;
    SCOPED_TRACE(testing::Message() << "seed " << random.Seed());
    const ScanCase cases[] = {
        {"AES-128", CipherTypeAes, 16},
        {"AES-256", CipherTypeAes, 32},
        {"SM4", CipherTypeSm4, 16},
        {"byte stream", CipherTypeStream, 40},
    };
    size_t stacksVisited = 0;
    for (const ScanCase& row : cases) {
        std::string ran;
        for (const ContextPath& path : ContextPathsOf(row.cipher)) {
            SCOPED_TRACE(std::string(row.name) + " on the " + path.name + " path");
            HiddenCpuFeatures forced(path.hidden);
            ran += (ran.empty() ? "" : ", ") + path.name;
            Bytes key = random.Next(row.keySize);
            for (bool ramDisk : {false, true}) {
                SCOPED_TRACE(ramDisk ? "RAM disk" : "container");
                MountRequest request = ramDisk ? RamDiskRequest(DiskSize)
                                               : StoreRequest(MakeContainer("store", DiskSize), DiskSize);
                SetKey(request, row.cipher, key);
                ASSERT_STATUS(Mount(3, request).status, STATUS_SUCCESS);
                Bytes data = random.Next(8192);
                ASSERT_STATUS(Write(3, 4096, data.data(), 8192).status, STATUS_SUCCESS);
                ASSERT_STATUS(Read(3, 4096, data.data(), 8192).status, STATUS_SUCCESS);
                // A partial keystream row, for the byte stream's vector paths.
                ASSERT_STATUS(Read(3, 4096 + 512, data.data(), 512).status, STATUS_SUCCESS);
                // The schedules the slot must hold, made apart from it.
                auto reference = std::make_unique<CipherContext>();
                ASSERT_TRUE(reference->Setup(row.cipher, key.data(), static_cast<ULONG>(key.size())));
                Needles needles = MaterialOf(*reference, row.cipher, key);
                ASSERT_GT(PoolBlocksHolding(needles), 0u) << "the scan finds the material while the disk is mounted";
                Scan scan = ScanMemory(needles);
                EXPECT_EQ(scan.holding[nt::MemoryKind::SystemThreadStack], 0u)
                    << "the worker's transfers left key material on a stack";
                stacksVisited += scan.visited[nt::MemoryKind::SystemThreadStack];

                ASSERT_STATUS(Control(3, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
                EXPECT_EQ(PoolBlocksHolding(needles), 0u);
            }
        }
        std::cout << "key scan of " << row.name << " ran on: " << ran << std::endl;
    }
    EXPECT_GT(stacksVisited, 0u) << "the scans reached the system threads' stacks";
}

TEST_F(KeyScanTest, NeitherKeyNorRoundKeysOutliveAMountThatFailedAfterTheCipher)
{
    RandomBytes random;
    Bytes key = random.Next(16);
    Needles needles;
    AddWindows(needles, key.data(), key.size());
    Bytes schedule = OpensslRoundKeys(key);
    AddWindows(needles, schedule.data(), schedule.size());
    // A writable mount of a store without the magic fails after its cipher
    // was set up and its header was read into the bounce buffer.
    Bytes foreign = random.Next(DiskSize);
    foreign[0] = 'X';
    WriteHostFile(HostPath("foreign"), foreign);
    MountRequest request = StoreRequest(u"\\??\\C:\\foreign", DiskSize);
    SetKey(request, CipherTypeAes, key);
    ASSERT_STATUS(Mount(2, request).status, STATUS_INVALID_PARAMETER_5);
    EXPECT_EQ(PoolBlocksHolding(needles), 0u);
    // The bounce buffer that received the header holds nothing of it.
    Needles header;
    AddWindows(header, foreign.data(), ContainerHeaderSize);
    EXPECT_EQ(PoolBlocksHolding(header), 0u);
}

TEST_F(KeyScanTest, AMountedKeyStaysOnlyInTheSlotsCipher)
{
    RandomBytes random;
    SCOPED_TRACE(testing::Message() << "seed " << random.Seed());
    // Sent straight to a slot, and through the control device, which
    // forwards a second copy.
    std::map<nt::MemoryKind, size_t> visited;
    for (bool throughControlDevice : {false, true}) {
        SCOPED_TRACE(throughControlDevice ? "control device" : "disk device");
        Bytes key = random.Next(32);
        Needles needles;
        AddWindows(needles, key.data(), key.size());
        MountRequest request = StoreRequest(MakeContainer("store", DiskSize), DiskSize);
        SetKey(request, CipherTypeAes, key);
        ULONG slot = throughControlDevice ? 0 : 4;
        if (throughControlDevice) {
            client->Run([&] {
                ShareClient share;
                ASSERT_STATUS(share.Open(), STATUS_SUCCESS);
                ULONG answered = 99;
                ASSERT_STATUS(share.Mount(request, &answered), STATUS_SUCCESS);
                EXPECT_EQ(answered, slot);
                // The mount stays: this handle does not unmount on close.
                share.Close();
            });
        } else {
            ASSERT_STATUS(Mount(slot, request).status, STATUS_SUCCESS);
        }
        ASSERT_TRUE(Slot(slot).IsMounted());
        Scan scan = ScanMemory(needles);
        EXPECT_EQ(scan.holding[nt::MemoryKind::FreedPool], 0u);
        EXPECT_EQ(scan.holding[nt::MemoryKind::IrpBuffer], 0u);
        for (auto [kind, count] : scan.visited) {
            visited[kind] += count;
        }
        ASSERT_STATUS(Control(slot, IOCTL_SHARE_UNMOUNT).status, STATUS_SUCCESS);
    }
    // The scans reached request buffers and freed blocks at all.
    EXPECT_GT(visited[nt::MemoryKind::IrpBuffer], 0u);
    EXPECT_GT(visited[nt::MemoryKind::FreedPool], 0u);
}

} // namespace
} // namespace test

// The container header at offset 0 of a container file. The driver checks
// only the magic in its first four bytes; the rest is the client's: what the
// disk is, where its data lies and how its key is found. All fields are
// little-endian.
//
// Format 1 is one 512-byte block whose key is derived from the one secret.
// Format 2 (what new containers get) holds a random disk key wrapped in up to
// eight key slots, and is stored twice before the data, each copy 2048
// bytes: the block, the slots and an authentication code under the disk key
// over both, so that a changed cipher, size, offset or slot is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/container/kdf_cost.h"
#include "korvane_cipher.h"

// What the key is derived from.
enum class SecretKind : uint32_t {
    None = 0, // an unencrypted disk needs no secret
    Passphrase = 1,
    KeyFile = 2,
};

// One way into a format 2 container: a secret whose Argon2id key (under the
// slot's own salt and costs) unwraps the disk key.
struct KeySlot {
    static constexpr size_t Count = 8;
    // The wrapped form of a disk key of up to 40 bytes, with its 32-byte
    // check (key_wrap.h).
    static constexpr size_t MaxKeyLength = 40;
    static constexpr size_t MaxWrapped = MaxKeyLength + 32;

    SecretKind secret = SecretKind::None; // None: the slot is free
    KdfCost cost;
    std::array<uint8_t, 32> salt{};
    uint32_t wrappedLength = 0;
    std::array<uint8_t, MaxWrapped> wrapped{};

    bool InUse() const { return secret != SecretKind::None; }
};

// Which of a format 2 header's two copies was read.
enum class HeaderCopy {
    First,
    Second,
};

struct ContainerHeader {
    static constexpr uint32_t FormatVersion = 2;
    static constexpr uint32_t DerivedKeyVersion = 1;
    static constexpr uint64_t Size = 512;
    // A format 2 copy, and where the two lie; both end before the data.
    static constexpr uint64_t CopySize = 2048;
    static constexpr uint64_t SecondCopyOffset = 2048;
    static constexpr uint64_t CopiesEnd = SecondCopyOffset + CopySize;
    // Where a copy's authentication code lies: it covers every byte before.
    static constexpr size_t MacAt = 1536;
    static constexpr uint64_t SectorSize = 512;
    // Data starts on a page of its own, so that host I/O of the disk stays
    // page-aligned.
    static constexpr uint64_t DefaultDataOffset = 4096;
    static constexpr uint32_t KdfArgon2id = 1;

    uint32_t version = FormatVersion;
    uint32_t cipherType = CipherTypeNone;
    uint32_t keyLength = 0;
    uint64_t diskSize = 0;
    uint64_t dataOffset = DefaultDataOffset;
    uint32_t kdf = 0;
    SecretKind secret = SecretKind::None;
    uint32_t kdfTime = 0;
    uint32_t kdfMemoryKiB = 0;
    uint32_t kdfParallelism = 0;
    std::array<uint8_t, 32> salt{};
    // Recognises the derived key without revealing it (see key_derivation.h).
    std::array<uint8_t, 32> keyCheck{};
    // Format 2 only; the secret and key derivation fields above stay 0.
    std::array<KeySlot, KeySlot::Count> slots{};
    // The authentication code over the copy (header_authentication.h).
    std::array<uint8_t, 32> mac{};

    // Not stored: the copy this header was read from, and why the first
    // was not used when it was the second.
    HeaderCopy copy = HeaderCopy::First;
    std::string firstCopyProblem;

    bool HasSlots() const { return version >= FormatVersion; }
    // Whether a secret of this kind may open the container.
    bool Takes(SecretKind kind) const;
    int SlotsInUse() const;

    using Block = std::array<uint8_t, Size>;
    using Copy = std::array<uint8_t, CopySize>;
    // A format 1 header as stored, with its digest.
    Block Encode() const;
    // A format 2 copy as stored, with its digest.
    Copy EncodeCopy() const;
    // A format 1 block or a format 2 copy (`length` bytes from its start).
    // Throws ClientError (NotContainer) naming `path` when the bytes are no
    // header of ours, are damaged, or hold values no container can have.
    static ContainerHeader Decode(const uint8_t* bytes, size_t length, const std::string& path);
    static ContainerHeader Decode(const Block& block, const std::string& path)
    {
        return Decode(block.data(), block.size(), path);
    }
};

// Why a disk of `diskSize` bytes after `dataOffset` cannot be a
// container's: not a positive number of sectors, or ending past what a
// signed 64-bit file offset reaches. Empty when it can.
std::string DiskSizeProblem(uint64_t diskSize, uint64_t dataOffset);

// "aes256", "sm4", ...; the names the command line takes.
std::string CipherName(uint32_t cipherType, uint32_t keyLength);

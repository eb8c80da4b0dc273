// The 512-byte container header at offset 0 of a container file. The driver
// checks only the magic in its first four bytes; the rest is the client's:
// what the disk is, where its data lies and how its key is derived and
// recognised. All fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "korvane_cipher.h"

// What the key is derived from.
enum class SecretKind : uint32_t {
    None = 0, // an unencrypted disk needs no secret
    Passphrase = 1,
    KeyFile = 2,
};

struct ContainerHeader {
    static constexpr uint32_t FormatVersion = 1;
    static constexpr uint64_t Size = 512;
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

    using Block = std::array<uint8_t, Size>;
    // The header as stored, with its digest.
    Block Encode() const;
    // Throws ContainerError (NotContainer) naming `path` when the block is no
    // header of ours, is damaged, or holds values no container can have.
    static ContainerHeader Decode(const Block& block, const std::string& path);
};

// "aes256", "sm4", ...; the names the command line takes.
std::string CipherName(uint32_t cipherType, uint32_t keyLength);

// From a passphrase or a key file's contents to the disk key: Argon2id with
// the header's salt and costs, then a check value that recognises the key
// without revealing it.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"

#include <array>
#include <cstdint>
#include <string>

struct KdfCost {
    uint32_t time = 3;
    uint32_t memoryKiB = 64 * 1024;
    uint32_t parallelism = 4;
};

// The costs a container may ask for: each key derivation ends within
// seconds and fits in memory, whether the costs come from the command line
// or from a header someone else wrote.
struct KdfLimits {
    static constexpr uint32_t MaxTime = 32;
    static constexpr uint32_t MaxMemoryKiB = 4u << 20; // 4 GiB
    static constexpr uint32_t MaxParallelism = 16;
    // Passes times memory: 4 passes over 4 GiB, or 32 over 512 MiB.
    static constexpr uint64_t MaxWorkKiB = 16ull << 20;
};

// What is wrong with the costs, or empty when they are within the limits
// above and libargon2's own (at least 8 KiB of memory per lane).
std::string KdfCostProblem(const KdfCost& cost);

// Argon2id (version 0x13) of `secret` under the header's salt and costs, as
// many bytes as the header's key length. Throws ContainerError (Usage) when
// libargon2 refuses the costs.
SecretBytes DeriveKey(const SecretBytes& secret, const ContainerHeader& header);

// HMAC-SHA256 of a fixed label under the key: a value of the key alone that
// reveals nothing about it and differs from any other use of the key.
std::array<uint8_t, 32> KeyCheckValue(const SecretBytes& key);

// Whether `key` is the one the header's check value was made from.
bool KeyMatches(const SecretBytes& key, const ContainerHeader& header);

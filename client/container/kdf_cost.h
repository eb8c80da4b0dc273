// The Argon2id costs of a key derivation and the limits every container's
// costs must keep.
#pragma once

#include <cstdint>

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

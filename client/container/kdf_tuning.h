// The default key derivation costs, chosen on the machine that makes the
// key slot: memory up to 1 GiB where the machine has it, and as many passes
// as take about the asked time here.
#pragma once

#include "client/container/kdf_cost.h"

#include <cstdint>
#include <optional>

constexpr uint32_t DefaultKdfMilliseconds = 2000;
constexpr uint32_t DefaultKdfLanes = 4;

// A quarter of the physical memory, between 64 MiB and 1 GiB.
uint32_t DefaultKdfMemoryKiB();

// Costs for about `milliseconds` of Argon2id: the memory and lanes given or
// the defaults, and the passes given or else measured by timing one pass
// (halving the default memory while one pass alone takes longer than that,
// down to 64 MiB). The passes stay within KdfLimits.
KdfCost TuneKdfCost(uint32_t milliseconds, std::optional<uint32_t> passes, std::optional<uint32_t> memoryKiB,
                    std::optional<uint32_t> lanes);

// The costs a command was asked for, tuned only once they are needed: the
// timing takes seconds, which a refusal should not wait for.
struct KdfRequest {
    uint32_t milliseconds = DefaultKdfMilliseconds;
    std::optional<uint32_t> passes;
    std::optional<uint32_t> memoryKiB;
    std::optional<uint32_t> lanes;

    KdfCost Tune() const { return TuneKdfCost(milliseconds, passes, memoryKiB, lanes); }
};

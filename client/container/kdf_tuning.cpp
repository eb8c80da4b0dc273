#include "client/container/kdf_tuning.h"

#include "client/container/key_derivation.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <unistd.h>

namespace {

constexpr uint32_t MinMemoryKiB = 64 * 1024;
constexpr uint32_t MaxDefaultMemoryKiB = 1024 * 1024;

// Milliseconds that `passes` over `memoryKiB` take here.
double Time(uint32_t passes, uint32_t memoryKiB, uint32_t lanes)
{
    const std::array<uint8_t, 32> salt{};
    const SecretBytes secret(8);
    const auto start = std::chrono::steady_clock::now();
    DeriveKey(secret, {passes, memoryKiB, lanes}, salt, 32);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

uint32_t DefaultKdfMemoryKiB()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return MinMemoryKiB;
    }
    const uint64_t quarterKiB = uint64_t(pages) * uint64_t(pageSize) / 4 / 1024;
    return static_cast<uint32_t>(std::clamp<uint64_t>(quarterKiB, MinMemoryKiB, MaxDefaultMemoryKiB));
}

KdfCost TuneKdfCost(uint32_t milliseconds, std::optional<uint32_t> passes, std::optional<uint32_t> memoryKiB,
                    std::optional<uint32_t> lanes)
{
    KdfCost cost;
    cost.parallelism = lanes.value_or(DefaultKdfLanes);
    cost.memoryKiB = memoryKiB.value_or(DefaultKdfMemoryKiB());
    if (passes) {
        cost.time = *passes;
        return cost;
    }
    double onePass = Time(1, cost.memoryKiB, cost.parallelism);
    while (!memoryKiB && onePass > milliseconds && cost.memoryKiB / 2 >= MinMemoryKiB) {
        cost.memoryKiB /= 2;
        onePass = Time(1, cost.memoryKiB, cost.parallelism);
    }
    // Taking the memory costs time once, whatever the passes: a second
    // timing tells that part from each pass's. The first pass fills the
    // memory, so a pass takes at least half of it; a noisy second timing
    // cannot ask for more.
    const double perPass = std::clamp(Time(2, cost.memoryKiB, cost.parallelism) - onePass, onePass / 2,
                                      std::max(onePass, 1.0));
    const double once = std::max(onePass - perPass, 0.0);
    const uint64_t mostPasses = std::min<uint64_t>(KdfLimits::MaxTime,
                                                   KdfLimits::MaxWorkKiB / std::max<uint32_t>(cost.memoryKiB, 1));
    const uint64_t wanted = static_cast<uint64_t>(std::max(milliseconds - once, 0.0) / perPass + 0.5);
    cost.time = static_cast<uint32_t>(std::clamp<uint64_t>(wanted, 1, std::max<uint64_t>(mostPasses, 1)));
    return cost;
}

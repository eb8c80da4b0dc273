#include "client/command/kdf_options.h"

#include "client/container/container_error.h"

KdfCost KdfCostOptions(const OptionList& options)
{
    KdfCost cost;
    cost.time = options.Number("--kdf-time", cost.time);
    cost.parallelism = options.Number("--kdf-parallelism", cost.parallelism);
    const uint64_t memory = options.Size("--kdf-memory", uint64_t(cost.memoryKiB) << 10);
    if (memory % 1024 != 0 || (memory >> 10) > KdfLimits::MaxMemoryKiB) {
        throw ContainerError(ContainerFault::Usage, "--kdf-memory takes whole KiB up to 4G, not \"" +
                                                        options.values.at("--kdf-memory") + "\"");
    }
    cost.memoryKiB = static_cast<uint32_t>(memory >> 10);
    return cost;
}

/*
 * Describes the key derivation options and turns the parsed ones into a KdfCost, whose own initial
 * values serve as the defaults.
 */
#include "client/command/kdf_options.h"

#include "client/container/container_error.h"

const std::vector<OptionSpec>& KdfOptions()
{
    static const std::vector<OptionSpec> options = {
        {"--kdf-time", 0, "N", "Argon2id passes, 1 to 32 (default 3)"},
        {"--kdf-memory", 0, "SIZE", "Argon2id memory, 8K per lane to 4G (default 64M)"},
        {"--kdf-parallelism", 0, "N",
         "Argon2id lanes, 1 to 16 (default 4)\n(and passes times memory at most 16G, so that\nunlocking ends within "
         "seconds)"},
    };
    return options;
}

KdfCost KdfCostOptions(const OptionList& options)
{
    KdfCost cost;
    cost.time = options.Number("--kdf-time", cost.time);
    cost.parallelism = options.Number("--kdf-parallelism", cost.parallelism);
    const uint64_t memory = options.Size("--kdf-memory", uint64_t(cost.memoryKiB) << 10);
    // Memory arrives in bytes: 1536 leaves a remainder of 512 and is refused, 65536 becomes 64
    // KiB. The limit is compared in 64 bits, before the narrowing below. A default cannot fail the
    // remainder test, being a KiB count shifted up.
    if (memory % 1024 != 0 || (memory >> 10) > KdfLimits::MaxMemoryKiB) {
        throw ContainerError(ContainerFault::Usage, "--kdf-memory takes whole KiB up to 4G, not \"" +
                                                        options.values.at("--kdf-memory") + "\"");
    }
    cost.memoryKiB = static_cast<uint32_t>(memory >> 10);
    return cost;
}

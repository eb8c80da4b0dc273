#include "client/cli/kdf_options.h"

#include "client/error/client_error.h"

namespace {

std::optional<uint32_t> NumberGiven(const OptionList& options, const std::string& name)
{
    if (!options.Has(name)) {
        return std::nullopt;
    }
    return options.Number(name, 0);
}

} // namespace

const std::vector<OptionSpec>& KdfOptions()
{
    static const std::vector<OptionSpec> options = {
        {"--iter-time", 0, "MS",
         "choose the Argon2id passes that take about MS\nmilliseconds on this machine (default 2000)"},
        {"--kdf-passes", 0, "N", "Argon2id passes, 1 to 32, instead of timing them"},
        {"--kdf-time", 0, "N", "the old name of --kdf-passes"},
        {"--kdf-memory", 0, "SIZE",
         "Argon2id memory, 8K per lane to 4G (default a quarter\nof this machine's memory, 64M to 1G)"},
        {"--kdf-parallelism", 0, "N",
         "Argon2id lanes, 1 to 16 (default 4)\n(and passes times memory at most 16G, so that\nunlocking ends within "
         "seconds)"},
    };
    return options;
}

OptionChoice KdfChoice()
{
    return {{"--iter-time", "--kdf-passes", "--kdf-time"}};
}

KdfRequest KdfCostOptions(const OptionList& options)
{
    std::optional<uint32_t> memoryKiB;
    if (options.Has("--kdf-memory")) {
        const uint64_t memory = options.Size("--kdf-memory", 0);
        if (memory % 1024 != 0 || (memory >> 10) > KdfLimits::MaxMemoryKiB) {
            throw ClientError(ClientFault::Usage, "--kdf-memory takes whole KiB up to 4G, not \"" +
                                                      options.values.at("--kdf-memory") + "\"");
        }
        memoryKiB = static_cast<uint32_t>(memory >> 10);
    }
    std::optional<uint32_t> passes = NumberGiven(options, "--kdf-passes");
    if (!passes) {
        passes = NumberGiven(options, "--kdf-time");
    }
    const uint32_t milliseconds = options.Number("--iter-time", DefaultKdfMilliseconds);
    if (milliseconds == 0) {
        throw ClientError(ClientFault::Usage, "--iter-time takes a positive number of milliseconds");
    }
    const std::optional<uint32_t> lanes = NumberGiven(options, "--kdf-parallelism");
    // Costs beyond the limits are refused before any of them is timed.
    const std::string problem = KdfCostProblem(
        {passes.value_or(1), memoryKiB.value_or(64 * 1024), lanes.value_or(DefaultKdfLanes)});
    if (!problem.empty()) {
        throw ClientError(ClientFault::Usage, problem);
    }
    return {milliseconds, passes, memoryKiB, lanes};
}

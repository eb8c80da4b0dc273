// korvane upgrade: turns a format 1 container into format 2 by rewriting its
// header alone.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/container_lock.h"
#include "client/container/header_change.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "upgrade",
        "CONTAINER",
        "Rewrites the header of the format 1 container CONTAINER as format 2, whose key slots let secrets be "
        "added, changed and removed (korvane key) and whose header is authenticated and stored twice. The key the "
        "secret gave becomes the disk key, wrapped in slot 0 for the same secret with the same Argon2id costs, so "
        "no data sector is rewritten and the same secret opens the same disk. The second header copy is written "
        "and made durable before the first: interrupted at any point, the container still opens with its secret. "
        "Refused while another command holds CONTAINER.\n",
        Joined(SecretOptions(false), {QuietOption}),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

int RunUpgrade(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give one container file (korvane upgrade --help)");
    }
    const std::string& path = options.operands[0];
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Exclusive, "korvane upgrade");
    const UnlockedContainer container = UpgradeContainer(path, SecretFrom(options));
    if (!Quiet(options)) {
        streams.Out << "upgraded " << path << " to format version " << container.header.version
                    << (container.slot >= 0 ? "; its secret is in key slot 0" : "") << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "rewrite a format 1 container's header as format 2", RunUpgrade});

} // namespace

// korvane resize: gives a container's disk another size; only the header
// and the end of the file change.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/container_lock.h"
#include "client/container/header_change.h"
#include "client/container/size_text.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "resize",
        "CONTAINER",
        "Gives the disk of the format 2 container CONTAINER SIZE bytes (a whole number of 512-byte sectors; "
        "suffixes K, M, G, T). Growing adds sectors of random bytes at the end, made durable before the header "
        "names them; shrinking cuts the end of the disk, and what lay there, so it needs --force. The file system "
        "on the disk is not resized (resize2fs does that, before shrinking or after growing). Refused while "
        "another command, such as a server or a mount, holds CONTAINER.\n",
        Joined(Joined({{"--size", 0, "SIZE", "the disk's new size", true},
                       {"--force", 0, nullptr, "allow a smaller disk: its last sectors are lost"}},
                      SecretOptions(false)),
               {QuietOption}),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

int RunResize(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give one container file (korvane resize --help)");
    }
    const std::string& path = options.operands[0];
    const uint64_t size = options.Size("--size", 0);
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Exclusive, "korvane resize");
    UnlockedContainer container = UnlockContainer(path, SecretFrom(options));
    const uint64_t before = container.header.diskSize;
    if (size < before && !options.Has("--force")) {
        throw ClientError(ClientFault::Usage, "shrinking " + path + " from " + DescribeSize(before) + " to " +
                                                  DescribeSize(size) +
                                                  " loses what its last sectors hold: give --force");
    }
    const auto progress = ProgressUnlessQuiet(options, streams.Err, "filling " + path,
                                              size > before ? size - before : 0);
    ResizeContainer(container, size, progress.get());
    if (!Quiet(options)) {
        streams.Out << "resized the disk of " << path << " from " << DescribeSize(before) << " to "
                    << DescribeSize(size) << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "grow or shrink a container's disk", RunResize});

} // namespace

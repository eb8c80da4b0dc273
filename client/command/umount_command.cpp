// korvane umount: takes down what korvane mount set up and closes the
// container.
#include <iostream>

#include "client/cli/command.h"
#include "client/serving/mount_point_lock.h"
#include "client/serving/mount_state.h"
#include "client/serving/mount_teardown.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "umount",
        "DIR",
        "Unmounts the file system that korvane mount mounted on DIR, detaches its loop device and FUSE file, and "
        "stops its NBD server, whose driver unmounts the disk and flushes the container. Whatever of it is gone "
        "already (a file system unmounted by hand, a process that ended, a mount cut short) is skipped, and what "
        "was cleaned is listed. Nothing is taken down while the file system is busy and its disk still served. A "
        "korvane "
        "mount still under way on DIR is waited for first.\n",
        {},
        {},
        {{0}, {1}, {2}, {3}},
    };
    return spec;
}

int RunUmount(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give the directory (korvane umount --help)");
    }
    const std::filesystem::path directory = std::filesystem::absolute(options.operands[0]);
    const ClientError notMounted(ClientFault::MissingFile, directory.string() + " is not mounted by korvane mount");
    if (!std::filesystem::exists(MountState::MountsFolder())) {
        throw notMounted;
    }
    // A mount under way is waited for, and then taken down whole.
    const MountPointLock held = MountPointLock::Take(directory, "korvane umount", streams.Err);
    std::optional<MountState> state = MountState::Load(directory);
    if (!state) {
        throw notMounted;
    }
    const Teardown done = TakeDown(*state);
    for (const std::string& step : done.cleaned) {
        streams.Out << "cleaned: " << step << "\n";
    }
    for (const std::string& note : done.notes) {
        streams.Out << "note: " << note << "\n";
    }
    if (!done.problems.empty()) {
        for (const std::string& problem : done.problems) {
            streams.Err << "korvane umount: " << problem << "\n";
        }
        return ExitFailure;
    }
    std::filesystem::remove_all(state->Folder());
    streams.Out << "unmounted " << directory.string() << "; " << state->container << " is closed\n";
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "unmount a directory mounted by korvane mount", RunUmount});

} // namespace

// korvane umount: takes down what korvane mount set up and closes the
// container.
#include <iostream>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/mount_state.h"
#include "client/command/mount_teardown.h"
#include "client/command/option_list.h"

namespace {

constexpr const char* Usage =
    "usage: korvane umount DIR\n"
    "\n"
    "Unmounts the file system that korvane mount mounted on DIR, detaches its loop\n"
    "device and FUSE file, and stops its NBD server, whose driver unmounts the disk\n"
    "and flushes the container. Whatever of it is gone already (a file system\n"
    "unmounted by hand, a process that ended, a mount cut short) is skipped, and\n"
    "what was cleaned is listed. Nothing is taken down while the file system is\n"
    "busy and its disk still served.\n"
    "\n";

int RunUmount(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        OptionList options = OptionList::Parse(arguments, {}, {});
        if (options.help) {
            streams.Out << Usage << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.size() != 1) {
            throw ContainerError(ContainerFault::Usage, "give the directory (korvane umount --help)");
        }
        const std::filesystem::path directory = std::filesystem::absolute(options.operands[0]);
        std::optional<MountState> state = MountState::Load(directory);
        if (!state) {
            throw ContainerError(ContainerFault::MissingFile, directory.string() + " is not mounted by korvane mount");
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
    } catch (const ContainerError& error) {
        return ReportFailure("umount", error, streams.Err);
    }
}

const CommandRegistration registration({"umount", "unmount a directory mounted by korvane mount", RunUmount});

} // namespace

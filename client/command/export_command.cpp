// korvane export: deciphers a container's disk into a raw image.
#include <iostream>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/option_list.h"
#include "client/container/offline_conversion.h"
#include "client/container/size_text.h"

namespace {

constexpr const char* Usage =
    "usage: korvane export CONTAINER IMAGE [secret option]\n"
    "\n"
    "Writes the disk of CONTAINER, deciphered by the driver's own cipher code, to\n"
    "the raw image IMAGE (made or replaced), for backup or recovery. No emulated\n"
    "machine is involved; the container is only read.\n"
    "\n"
    "%SECRET%"
    "\n";

int RunExport(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        OptionList options = OptionList::Parse(arguments, SecretOptionNames, {});
        if (options.help) {
            streams.Out << HelpText(Usage) << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.size() != 2) {
            throw ContainerError(ContainerFault::Usage, "give a container and an image (korvane export --help)");
        }
        SecretSource secret;
        for (const auto& [name, value] : options.values) {
            secret.Accept(name, value);
        }
        const UnlockedContainer container = UnlockContainer(options.operands[0], secret);
        ProgressMeter progress(streams.Err, "exporting", container.header.diskSize, ErrorIsTerminal());
        ExportImage(container, options.operands[1], &progress);
        progress.Finish();
        streams.Out << "exported " << DescribeSize(container.header.diskSize) << " from " << container.path << " to "
                    << options.operands[1] << "\n";
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("export", error, streams.Err);
    }
}

const CommandRegistration registration({"export", "decipher a container's disk into a raw image", RunExport});

} // namespace

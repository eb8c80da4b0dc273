// korvane export: deciphers a container's disk into a raw image.
#include <iostream>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/image_output.h"
#include "client/command/option_list.h"
#include "client/container/container_lock.h"
#include "client/container/offline_conversion.h"
#include "client/container/size_text.h"

namespace {

constexpr const char* Usage =
    "usage: korvane export CONTAINER IMAGE [secret option] [--force]\n"
    "\n"
    "Writes the disk of CONTAINER, deciphered by the driver's own cipher code, to\n"
    "the raw image IMAGE, for backup or recovery; - is standard output. No\n"
    "emulated machine is involved; the container is only read, and no command may\n"
    "write to it meanwhile. A new IMAGE (mode 0600) gets its name only when it is\n"
    "complete. IMAGE is never CONTAINER itself.\n"
    "\n"
    "  --force               replace IMAGE if it exists (write onto a device or\n"
    "                        FIFO); refused while another command holds it\n"
    "%SECRET%"
    "\n";

int RunExport(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        OptionList options = OptionList::Parse(arguments, SecretOptionNames, {"--force"});
        if (options.help) {
            streams.Out << HelpText(Usage) << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.size() != 2) {
            throw ContainerError(ContainerFault::Usage, "give a container and an image (korvane export --help)");
        }
        const std::string& path = options.operands[0];
        const std::string& image = options.operands[1];
        SecretSource secret;
        for (const auto& [name, value] : options.values) {
            secret.Accept(name, value);
        }
        const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane export");
        ImageOutput output(path, image, options.flags.count("--force") > 0);
        const UnlockedContainer container = UnlockContainer(path, secret);
        ProgressMeter progress(streams.Err, "exporting", container.header.diskSize, ErrorIsTerminal());
        ExportImage(container, output.Descriptor(), &progress);
        output.Finish();
        progress.Finish();
        // With the image on standard output, the summary goes elsewhere.
        (image == "-" ? streams.Err : streams.Out)
            << "exported " << DescribeSize(container.header.diskSize) << " from " << container.path << " to "
            << (image == "-" ? "standard output" : image) << "\n";
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("export", error, streams.Err);
    }
}

const CommandRegistration registration({"export", "decipher a container's disk into a raw image", RunExport});

} // namespace

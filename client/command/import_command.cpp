// korvane import: enciphers a raw image into a container, a new one or an
// existing one.
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/kdf_options.h"
#include "client/command/option_list.h"
#include "client/container/cipher_choice.h"
#include "client/container/container_lock.h"
#include "client/container/offline_conversion.h"
#include "client/container/regular_file.h"
#include "client/container/size_text.h"

namespace {

constexpr const char* Usage =
    "usage: korvane import IMAGE CONTAINER [secret option] [--cipher NAME]\n"
    "                      [--kdf-time N] [--kdf-memory SIZE] [--kdf-parallelism N]\n"
    "\n"
    "Enciphers the raw image IMAGE with the driver's own cipher code into the disk\n"
    "of CONTAINER, from its first byte; - is standard input. An existing CONTAINER\n"
    "is unlocked and must be at least as large as IMAGE; the rest of its disk,\n"
    "the rest of a last partial sector included, is left as it was, and no other\n"
    "command may use it meanwhile. A CONTAINER that does not exist is made, with a\n"
    "disk of IMAGE's size rounded up to whole sectors and the cipher and key\n"
    "options of korvane create; it gets its name only once the import is complete.\n"
    "\n"
    "  --cipher NAME         for a new container: aes256 (default), aes192, aes128,\n"
    "                        sm4, stream or none\n"
    "  --new-key-file FILE   for a new container: make a random key file\n"
    "%SECRET%"
    "  --kdf-time N, --kdf-memory SIZE, --kdf-parallelism N: as for korvane create\n"
    "\n";

int RunImport(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        std::set<std::string> valued = {"--cipher", "--kdf-time", "--kdf-memory", "--kdf-parallelism"};
        valued.insert(SecretOptionNames.begin(), SecretOptionNames.end());
        OptionList options = OptionList::Parse(arguments, valued, {});
        if (options.help) {
            streams.Out << HelpText(Usage) << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.size() != 2) {
            throw ContainerError(ContainerFault::Usage, "give an image and a container (korvane import --help)");
        }
        const std::string& image = options.operands[0];
        const std::string& path = options.operands[1];
        SecretSource secret;
        for (const auto& [name, value] : options.values) {
            secret.Accept(name, value);
        }
        if (SameFile(image, path)) {
            throw ContainerError(ContainerFault::Usage, image + " is the container itself");
        }
        if (image == "-" && ::isatty(STDIN_FILENO)) {
            throw ContainerError(ContainerFault::Usage, "standard input is a terminal: redirect an image to it");
        }
        ImageInput input = OpenImageInput(image);
        uint64_t size = 0;
        if (::access(path.c_str(), F_OK) == 0) {
            for (const char* creating : {"--cipher", "--kdf-time", "--kdf-memory", "--kdf-parallelism"}) {
                if (options.Has(creating)) {
                    throw ContainerError(ContainerFault::Usage,
                                         std::string(creating) + " applies to a new container; " + path + " exists");
                }
            }
            const ContainerLock lock = ContainerLock::Take(path, LockMode::Exclusive, "korvane import");
            const UnlockedContainer container = UnlockContainer(path, secret);
            if (input.size && *input.size > container.header.diskSize) {
                throw ContainerError(ContainerFault::Usage, image + " (" + DescribeSize(*input.size) +
                                                                ") is larger than the disk of " + path + " (" +
                                                                DescribeSize(container.header.diskSize) + ")");
            }
            const FileDescriptor target =
                OpenRegularFile(path, O_RDWR, "container", ContainerFault::NotContainer);
            ProgressMeter progress(streams.Err, "importing", input.size.value_or(0), ErrorIsTerminal());
            size = ImportImage(input.file.Get(), container, target.Get(), true, &progress);
            progress.Finish();
        } else {
            if (!input.size) {
                throw ContainerError(ContainerFault::Usage, "the size of " + image +
                                                                " is not known beforehand: import it into an "
                                                                "existing container");
            }
            ContainerSpec spec;
            spec.diskSize = (*input.size + ContainerHeader::SectorSize - 1) / ContainerHeader::SectorSize *
                            ContainerHeader::SectorSize;
            const CipherChoice cipher =
                ChooseCipher(options.values.count("--cipher") ? options.values["--cipher"] : "aes256");
            spec.cipherType = cipher.type;
            spec.keyLength = cipher.keyLength;
            spec.cost = KdfCostOptions(options);
            // The import overwrites the whole disk, so filling it first is wasted.
            spec.sparse = true;
            ContainerDraft draft = ContainerDraft::Begin(path, spec, secret);
            ProgressMeter progress(streams.Err, "importing", *input.size, ErrorIsTerminal());
            size = ImportImage(input.file.Get(), draft.Container(), draft.Descriptor(), false, &progress);
            draft.Publish();
            progress.Finish();
        }
        streams.Out << "imported " << DescribeSize(size) << " from " << image << " into " << path << "\n";
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("import", error, streams.Err);
    }
}

const CommandRegistration registration({"import", "encipher a raw image into a container", RunImport});

} // namespace

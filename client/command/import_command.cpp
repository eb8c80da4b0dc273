// korvane import: enciphers a raw image into a container, a new one or an
// existing one.
#include <iostream>

#include <unistd.h>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/option_list.h"
#include "client/container/cipher_choice.h"
#include "client/container/offline_conversion.h"
#include "client/container/size_text.h"

namespace {

constexpr const char* Usage =
    "usage: korvane import IMAGE CONTAINER [secret option] [--cipher NAME]\n"
    "                      [--kdf-time N] [--kdf-memory SIZE] [--kdf-parallelism N]\n"
    "\n"
    "Enciphers the raw image IMAGE with the driver's own cipher code into the disk\n"
    "of CONTAINER, from its first byte. An existing CONTAINER is unlocked and must\n"
    "be at least as large as IMAGE; the rest of its disk is left as it was. A\n"
    "CONTAINER that does not exist is made first, with a disk of IMAGE's size\n"
    "rounded up to whole sectors, and the cipher and key options of korvane create.\n"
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
        const uint64_t size = ImageSize(image);
        UnlockedContainer container;
        if (::access(path.c_str(), F_OK) == 0) {
            for (const char* creating : {"--cipher", "--kdf-time", "--kdf-memory", "--kdf-parallelism"}) {
                if (options.Has(creating)) {
                    throw ContainerError(ContainerFault::Usage,
                                         std::string(creating) + " applies to a new container; " + path + " exists");
                }
            }
            container = UnlockContainer(path, secret);
        } else {
            ContainerSpec spec;
            spec.diskSize = (size + ContainerHeader::SectorSize - 1) / ContainerHeader::SectorSize *
                            ContainerHeader::SectorSize;
            const CipherChoice cipher =
                ChooseCipher(options.values.count("--cipher") ? options.values["--cipher"] : "aes256");
            spec.cipherType = cipher.type;
            spec.keyLength = cipher.keyLength;
            spec.cost.time = options.Number("--kdf-time", spec.cost.time);
            spec.cost.memoryKiB =
                static_cast<uint32_t>(options.Size("--kdf-memory", uint64_t(spec.cost.memoryKiB) << 10) >> 10);
            spec.cost.parallelism = options.Number("--kdf-parallelism", spec.cost.parallelism);
            // The import overwrites the whole disk, so filling it first is wasted.
            spec.sparse = true;
            container = CreateContainer(path, spec, secret, nullptr);
        }
        ProgressMeter progress(streams.Err, "importing", size, ErrorIsTerminal());
        ImportImage(image, container, &progress);
        progress.Finish();
        streams.Out << "imported " << DescribeSize(size) << " from " << image << " into " << path << "\n";
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("import", error, streams.Err);
    }
}

const CommandRegistration registration({"import", "encipher a raw image into a container", RunImport});

} // namespace

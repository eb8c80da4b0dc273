// korvane create: makes a container file whose disk the driver can mount.
#include <iostream>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/kdf_options.h"
#include "client/command/option_list.h"
#include "client/container/cipher_choice.h"
#include "client/container/container_file.h"
#include "client/container/size_text.h"

namespace {

constexpr const char* Usage =
    "usage: korvane create CONTAINER --size SIZE [--cipher NAME] [secret option]\n"
    "                      [--kdf-time N] [--kdf-memory SIZE] [--kdf-parallelism N]\n"
    "                      [--sparse] [--force]\n"
    "\n"
    "Makes the container file CONTAINER holding an encrypted disk of SIZE bytes\n"
    "(a whole number of 512-byte sectors; suffixes K, M, G, T as in 64M or 10G).\n"
    "The key is derived from a passphrase or a key file with Argon2id.\n"
    "\n"
    "  --cipher NAME         aes256 (default), aes192, aes128, sm4, stream, or none\n"
    "  --new-key-file FILE   make FILE with 64 random bytes and derive the key from it\n"
    "%SECRET%"
    "  --kdf-time N          Argon2id passes, 1 to 32 (default 3)\n"
    "  --kdf-memory SIZE     Argon2id memory, 8K per lane to 4G (default 64M)\n"
    "  --kdf-parallelism N   Argon2id lanes, 1 to 16 (default 4)\n"
    "                        (and passes times memory at most 16G, so that\n"
    "                        unlocking ends within seconds)\n"
    "  --sparse              leave the data region as a hole instead of filling it\n"
    "                        with random bytes (faster; shows which sectors are used)\n"
    "  --force               replace CONTAINER if it exists (refused while another\n"
    "                        command holds it)\n"
    "\n";

int RunCreate(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        std::set<std::string> valued = {"--size", "--cipher", "--kdf-time", "--kdf-memory", "--kdf-parallelism"};
        valued.insert(SecretOptionNames.begin(), SecretOptionNames.end());
        OptionList options = OptionList::Parse(arguments, valued, {"--sparse", "--force"});
        if (options.help) {
            streams.Out << HelpText(Usage) << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.size() != 1) {
            throw ContainerError(ContainerFault::Usage, "give one container file (korvane create --help)");
        }
        if (!options.Has("--size")) {
            throw ContainerError(ContainerFault::Usage, "--size is missing");
        }
        ContainerSpec spec;
        spec.diskSize = options.Size("--size", 0);
        const CipherChoice cipher = ChooseCipher(options.values.count("--cipher") ? options.values["--cipher"] : "aes256");
        spec.cipherType = cipher.type;
        spec.keyLength = cipher.keyLength;
        spec.cost = KdfCostOptions(options);
        spec.sparse = options.flags.count("--sparse") > 0;
        spec.replace = options.flags.count("--force") > 0;
        SecretSource secret;
        for (const auto& [name, value] : options.values) {
            secret.Accept(name, value);
        }
        const std::string& path = options.operands[0];
        ProgressMeter progress(streams.Err, "filling " + path, spec.diskSize, ErrorIsTerminal());
        UnlockedContainer made = CreateContainer(path, spec, secret, &progress);
        streams.Out << "created " << path << ": " << DescribeSize(made.header.diskSize) << " disk, cipher "
                    << CipherName(made.header.cipherType, made.header.keyLength) << ", data at offset "
                    << made.header.dataOffset << "\n";
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("create", error, streams.Err);
    }
}

const CommandRegistration registration({"create", "make an encrypted container file", RunCreate});

} // namespace

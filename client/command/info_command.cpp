// korvane info: shows what a container's header holds, and with a secret
// option whether that secret unlocks it.
#include <iostream>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/option_list.h"
#include "client/container/container_file.h"
#include "client/container/container_lock.h"
#include "client/container/size_text.h"

namespace {

constexpr const char* Usage =
    "usage: korvane info CONTAINER [secret option]\n"
    "\n"
    "Shows the disk size, cipher, data offset and key derivation of CONTAINER.\n"
    "With a secret option it also checks that the secret unlocks the container.\n"
    "No secret is ever shown.\n"
    "\n"
    "%SECRET%"
    "  (without a secret option nothing is asked and no key is checked)\n"
    "\n";

const char* SecretName(SecretKind kind)
{
    switch (kind) {
    case SecretKind::Passphrase: return "a passphrase";
    case SecretKind::KeyFile: return "a key file";
    case SecretKind::None: break;
    }
    return "nothing (unencrypted)";
}

int RunInfo(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        OptionList options = OptionList::Parse(arguments, SecretOptionNames, {});
        if (options.help) {
            streams.Out << HelpText(Usage) << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.size() != 1) {
            throw ContainerError(ContainerFault::Usage, "give one container file (korvane info --help)");
        }
        const std::string& path = options.operands[0];
        const ContainerHeader header = ReadContainerHeader(path);
        streams.Out << "container:      " << path << "\n"
                    << "format version: " << header.version << "\n"
                    << "disk size:      " << DescribeSize(header.diskSize) << " (" << header.diskSize << " bytes)\n"
                    << "cipher:         " << CipherName(header.cipherType, header.keyLength) << " (type "
                    << header.cipherType << ", " << header.keyLength << "-byte key)\n"
                    << "header offset:  0\n"
                    << "data offset:    " << header.dataOffset << "\n"
                    << "key from:       " << SecretName(header.secret);
        if (header.kdf == ContainerHeader::KdfArgon2id) {
            streams.Out << " through Argon2id (" << header.kdfTime << " passes, "
                        << DescribeSize(uint64_t(header.kdfMemoryKiB) << 10) << ", " << header.kdfParallelism
                        << " lanes)";
        }
        streams.Out << "\n";
        SecretSource secret;
        for (const auto& [name, value] : options.values) {
            secret.Accept(name, value);
        }
        if (!options.values.empty()) {
            const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane info");
            UnlockContainer(path, secret);
            streams.Out << "key check:      the secret unlocks this container\n";
        }
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("info", error, streams.Err);
    }
}

const CommandRegistration registration({"info", "show a container's header; check a secret", RunInfo});

} // namespace

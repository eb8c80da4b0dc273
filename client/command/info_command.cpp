// korvane info: shows what a container's header holds, and with a secret
// option whether that secret unlocks it.
#include <iostream>

#include "client/command/command.h"
#include "client/command/json_output.h"
#include "client/command/secret_options.h"
#include "client/container/container_lock.h"
#include "client/container/container_unlock.h"
#include "client/container/size_text.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "info",
        "CONTAINER",
        "Shows the disk size, cipher, data offset and key derivation of CONTAINER. With a secret option it also "
        "checks that the secret unlocks the container; without one nothing is asked and no key is checked. No "
        "secret is ever shown.\n",
        Joined(SecretOptions(false), {{"--json", 0, nullptr,
                                       "print one JSON object with sizes in bytes (the key\ncheck comes first, so "
                                       "a wrong secret prints nothing)"}}),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

const char* SecretName(SecretKind kind)
{
    switch (kind) {
    case SecretKind::Passphrase:
        return "a passphrase";
    case SecretKind::KeyFile:
        return "a key file";
    case SecretKind::None:
        break;
    }
    return "nothing (unencrypted)";
}

const char* SecretField(SecretKind kind)
{
    switch (kind) {
    case SecretKind::Passphrase:
        return "passphrase";
    case SecretKind::KeyFile:
        return "key-file";
    case SecretKind::None:
        break;
    }
    return "none";
}

void PrintText(const std::string& path, const ContainerHeader& header, std::ostream& out)
{
    out << "container:      " << path << "\n"
        << "format version: " << header.version << "\n"
        << "disk size:      " << DescribeSize(header.diskSize) << " (" << header.diskSize << " bytes)\n"
        << "cipher:         " << CipherName(header.cipherType, header.keyLength) << " (type " << header.cipherType
        << ", " << header.keyLength << "-byte key)\n"
        << "header offset:  0\n"
        << "data offset:    " << header.dataOffset << "\n"
        << "key from:       " << SecretName(header.secret);
    if (header.kdf == ContainerHeader::KdfArgon2id) {
        out << " through Argon2id (" << header.kdfTime << " passes, "
            << DescribeSize(uint64_t(header.kdfMemoryKiB) << 10) << ", " << header.kdfParallelism << " lanes)";
    }
    out << "\n";
}

void PrintJson(const std::string& path, const ContainerHeader& header, bool checked, std::ostream& out)
{
    JsonDocument kdf = nullptr;
    if (header.kdf == ContainerHeader::KdfArgon2id) {
        kdf = {{"algorithm", "argon2id"},
               {"passes", header.kdfTime},
               {"memory", uint64_t(header.kdfMemoryKiB) << 10},
               {"lanes", header.kdfParallelism}};
    }
    WriteJson(out, {{"container", path},
                    {"format_version", header.version},
                    {"disk_size", header.diskSize},
                    {"cipher", CipherName(header.cipherType, header.keyLength)},
                    {"cipher_type", header.cipherType},
                    {"key_length", header.keyLength},
                    {"header_offset", 0},
                    {"data_offset", header.dataOffset},
                    {"key_from", SecretField(header.secret)},
                    {"kdf", kdf},
                    {"secret_checked", checked}});
}

int RunInfo(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ContainerError(ContainerFault::Usage, "give one container file (korvane info --help)");
    }
    const std::string& path = options.operands[0];
    const ContainerHeader header = ReadContainerHeader(path);
    const bool json = options.Has("--json");
    const bool check = options.values.size() > 0;
    if (!json) {
        PrintText(path, header, streams.Out);
    }
    if (check) {
        const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane info");
        UnlockContainer(path, SecretFrom(options));
        if (!json) {
            streams.Out << "key check:      the secret unlocks this container\n";
        }
    }
    if (json) {
        PrintJson(path, header, check, streams.Out);
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "show a container's header; check a secret", RunInfo});

} // namespace

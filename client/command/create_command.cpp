// korvane create: makes a container file whose disk the driver can mount.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/kdf_options.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/cipher_choice.h"
#include "client/container/container_file.h"
#include "client/container/size_text.h"

namespace {

// The cipher is described here and again in CipherCaveat, once for the help and once for the
// result line; a change to how a cipher works on the disk has to reach both.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "create",
        "CONTAINER",
        "Makes the container file CONTAINER holding an encrypted disk of SIZE bytes (a whole number of 512-byte "
        "sectors; suffixes K, M, G, T as in 64M or 10G). Its disk key is random, wrapped in key slot 0 for a "
        "passphrase or a key file through Argon2id; korvane key adds, changes and removes secrets later.\n",
        Joined(
            Joined({{"--size", 0, "SIZE", "the disk's size", true},
                    {"--cipher", 0, "NAME",
                     "aes256 (default), aes192, aes128, sm4, stream, or none\n(AES and SM4 encipher each 16-byte block "
                     "alone, in\nECB mode, so equal blocks of the disk stay equal in the\ncontainer; see "
                     "docs/security.md, "
                     "What the\ncontainer format protects)"}},
                   SecretOptions(true)),
            Joined(KdfOptions(),
                   {{"--sparse", 0, nullptr,
                     "leave the data region as a hole instead of filling it\nwith random bytes (faster; shows "
                     "which sectors are used)"},
                    {"--force", 0, nullptr, "replace CONTAINER if it exists (refused while another\ncommand holds it)"},
                    QuietOption})),
        {SecretChoice(true), KdfChoice()},
        {{0}, {1}, {2}, {3}, {7}},
    };
    return spec;
}

// What the user must know of the chosen cipher, where it was chosen.
const char* CipherCaveat(uint32_t cipherType)
{
    // A type without a case gets an empty caveat, so the result line stays whole. The 4 GiB for
    // the stream cipher is 2^32 bytes, the span of the 32-bit position it works with: offsets 0
    // and 4,294,967,296 meet the same key stream.
    switch (cipherType) {
    case CipherTypeAes:
    case CipherTypeSm4:
        return " (ECB mode: equal 16-byte blocks of the disk stay equal in the container)";
    case CipherTypeStream:
        return " (its key stream repeats every 4 GiB of the disk)";
    case CipherTypeNone:
        return " (no encryption)";
    }
    return "";
}

// Gathers the options into one ContainerSpec and leaves the making to CreateContainer. The
// specification has to be complete before that call, as nothing set on it afterwards would reach
// the file.
int RunCreate(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give one container file (korvane create --help)");
    }
    ContainerSpec spec;
    spec.diskSize = options.Size("--size", 0);
    // Without --cipher the name "aes256" goes through the same lookup as one typed by the user, so
    // the default has no path of its own.
    const CipherChoice cipher = ChooseCipher(options.Value("--cipher").value_or("aes256"));
    spec.cipherType = cipher.type;
    // Type and length are kept together, since the type alone does not tell aes128 from aes256;
    // CipherName needs both below.
    spec.keyLength = cipher.keyLength;
    const std::string& path = options.operands[0];
    // A disk without a cipher has no key to derive, so the cost options are not even read and tune
    // keeps its initial value.
    if (cipher.type != CipherTypeNone) {
        spec.tune = KdfCostOptions(options);
    }
    spec.sparse = options.Has("--sparse");
    spec.replace = options.Has("--force");
    // Null when quiet was asked for, and handed to CreateContainer as it is. The disk size is the
    // full length of the bar, so spec.diskSize must be set before this.
    const auto progress = ProgressUnlessQuiet(options, streams.Err, "filling " + path, spec.diskSize);
    UnlockedContainer made = CreateContainer(path, spec, SecretFrom(options), progress.get());
    if (!Quiet(options)) {
        // The line is built from the header of the container just made, not from the options, so
        // it tells what the file really holds, including the data offset chosen during creation.
        streams.Out << "created " << path << ": " << DescribeSize(made.header.diskSize) << " disk, cipher "
                    << CipherName(made.header.cipherType, made.header.keyLength) << CipherCaveat(made.header.cipherType)
                    << ", data at offset " << made.header.dataOffset << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "make an encrypted container file", RunCreate});

} // namespace

// korvane cipher: passes standard input through a disk cipher exactly as the
// driver stores or returns the bytes at a given offset of a virtual disk.
#include <cstdint>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/number_argument.h"
#include "client/container/cipher_choice.h"
#include "client/container/container_error.h"
#include "client/container/hex_text.h"
#include "driver/cipher/cipher_context.h"

namespace {

constexpr size_t KeyAreaLength = 256;

// The transform runs in pieces so that each one fits the driver's 32-bit
// transfer length.
constexpr size_t PieceLength = size_t(1) << 20;

constexpr const char* Usage =
    "usage: korvane cipher --type NAME|N --key HEX [--key-length L] [--offset BYTES]\n"
    "                      (--encrypt | --decrypt)\n"
    "\n"
    "Reads standard input and writes it to standard output enciphered (--encrypt,\n"
    "as the disk stores it) or deciphered (--decrypt, as the disk returns it),\n"
    "as the data at byte offset BYTES of a virtual disk with this cipher.\n"
    "\n"
    "  --type NAME|N     a cipher as create names it (aes256, aes192, aes128, sm4,\n"
    "                    stream, none: the key must have its length), or a\n"
    "                    driver's type: 0 none, 1 keyed byte stream, 2 and 3\n"
    "                    AES-ECB, 4 SM4-ECB\n"
    "  --key HEX         the key bytes, at most 256; the key area is zero after them\n"
    "  --key-length L    key length given to the cipher, 0 to 256 (default: the\n"
    "                    number of key bytes)\n"
    "  --offset BYTES    offset of the data on the virtual disk (default 0); the\n"
    "                    byte stream uses its low 32 bits; AES and SM4 need it and\n"
    "                    the input length to be multiples of 16\n"
    "\n"
    "Exit status: 0 on success, 2 for a usage error, a refused type or key, or\n"
    "misaligned data (nothing is written then), 1 when the output cannot be\n"
    "written.\n";

struct Options {
    std::optional<uint64_t> Type;
    // Set when --type gave a name: the key length is the name's.
    const NamedCipher* Named = nullptr;
    std::vector<UCHAR> Key;
    std::optional<uint64_t> KeyLength;
    uint64_t Offset = 0;
    std::optional<bool> Encrypt;
};

std::optional<std::vector<UCHAR>> ParseHex(const std::string& text)
{
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<UCHAR> bytes(text.size() / 2);
    if (!ReadHex(text.data(), bytes.size(), bytes.data())) {
        return std::nullopt;
    }
    return bytes;
}

Options ParseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--encrypt" || option == "--decrypt") {
            if (options.Encrypt) {
                throw ContainerError(ContainerFault::Usage, "give one of --encrypt and --decrypt, once");
            }
            options.Encrypt = option == "--encrypt";
            continue;
        }
        if (option != "--type" && option != "--key" && option != "--key-length" && option != "--offset") {
            throw ContainerError(ContainerFault::Usage, "unknown option \"" + option + "\"");
        }
        if (i + 1 == arguments.size()) {
            throw ContainerError(ContainerFault::Usage, option + " needs a value");
        }
        const std::string& value = arguments[++i];
        if (option == "--type" && (options.Named = FindCipher(value)) != nullptr) {
            options.Type = options.Named->choice.type;
            continue;
        }
        if (option == "--key") {
            const auto key = ParseHex(value);
            if (!key) {
                throw ContainerError(ContainerFault::Usage, "--key needs an even number of hex digits");
            }
            options.Key = *key;
            continue;
        }
        const auto number = ParseNumberArgument(value);
        if (!number) {
            throw ContainerError(ContainerFault::Usage, option + " needs " + (option == "--type" ? "a cipher name (" + CipherNameList() + ") or " : "") +
                          "a number, not \"" + value + "\"");
        }
        if (option == "--type") {
            options.Type = number;
        } else if (option == "--key-length") {
            options.KeyLength = number;
        } else {
            options.Offset = *number;
        }
    }
    if (!options.Type) {
        throw ContainerError(ContainerFault::Usage, "--type is missing");
    }
    if (!options.Encrypt) {
        throw ContainerError(ContainerFault::Usage, "give --encrypt or --decrypt");
    }
    return options;
}

// No key schedule outlives the command.
struct WipeOnExit {
    CipherContext& Context;
    ~WipeOnExit() { Context.Wipe(); }
};

int RunCipher(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    if (AsksForHelp(arguments)) {
        streams.Out << Usage;
        return ExitSuccess;
    }
    CipherContext context{};
    const WipeOnExit wipe{context};
    try {
        const Options options = ParseOptions(arguments);
        if (options.Key.size() > KeyAreaLength) {
            throw ContainerError(ContainerFault::Usage, "key over 256 bytes (" + std::to_string(options.Key.size()) + " given)");
        }
        if (options.Named) {
            const uint32_t named = options.Named->choice.keyLength;
            if (options.KeyLength && *options.KeyLength != named) {
                throw ContainerError(ContainerFault::Usage, "--key-length " + std::to_string(*options.KeyLength) + " conflicts with --type " +
                              options.Named->name + ", whose key is " + std::to_string(named) + " bytes");
            }
            if (options.Key.size() != named) {
                throw ContainerError(ContainerFault::Usage, std::string(options.Named->name) + " takes a key of " + std::to_string(named) +
                              " bytes (" + std::to_string(options.Key.size()) + " given)");
            }
        }
        const uint64_t keyLength = options.KeyLength.value_or(options.Key.size());
        if (keyLength > KeyAreaLength) {
            throw ContainerError(ContainerFault::Usage, "key length " + std::to_string(keyLength) + " is over 256 bytes");
        }
        if (*options.Type > 0xFFFFFFFF) {
            throw ContainerError(ContainerFault::Usage, "cipher type " + std::to_string(*options.Type) + " refused");
        }
        UCHAR keyArea[KeyAreaLength] = {};
        std::copy(options.Key.begin(), options.Key.end(), keyArea);
        const ULONG type = ULONG(*options.Type);
        if (!context.Setup(type, keyArea, ULONG(keyLength))) {
            if (type > CipherTypeSm4) {
                throw ContainerError(ContainerFault::Usage, "cipher type " + std::to_string(type) + " refused");
            }
            throw ContainerError(ContainerFault::Usage, "key length " + std::to_string(keyLength) + " refused by cipher type " +
                          std::to_string(type) +
                          (type == CipherTypeSm4 ? " (SM4 takes 16 bytes or more)" : " (AES takes 16, 24 or 32 bytes)"));
        }

        std::vector<UCHAR> data{std::istreambuf_iterator<char>(streams.In), std::istreambuf_iterator<char>()};
        const ULONG unit = context.AlignmentUnit();
        if (unit != 0 && options.Offset % unit != 0) {
            throw ContainerError(ContainerFault::Usage, "misaligned: offset " + std::to_string(options.Offset) + " is not a multiple of " +
                          std::to_string(unit));
        }
        if (unit != 0 && data.size() % unit != 0) {
            throw ContainerError(ContainerFault::Usage, "misaligned: length " + std::to_string(data.size()) + " is not a multiple of " +
                          std::to_string(unit));
        }
        for (size_t done = 0; done < data.size(); done += PieceLength) {
            const ULONG length = ULONG(std::min(PieceLength, data.size() - done));
            const ULONG position = ULONG(options.Offset + done);
            UCHAR* piece = data.data() + done;
            if (*options.Encrypt) {
                context.Encrypt(piece, position, length, piece);
            } else {
                context.Decrypt(piece, position, length, piece);
            }
        }
        streams.Out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        streams.Out.flush();
        if (!streams.Out) {
            streams.Err << "korvane cipher: cannot write standard output\n";
            return ExitFailure;
        }
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("cipher", error, streams.Err);
    }
}

const CommandRegistration Registration({"cipher", "encipher or decipher data as a virtual disk stores it", RunCipher});

}  // namespace

// korvane sign: gives a PE image the signature block that the driver admits
// its processes by.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/command/command.h"
#include "client/command/number_argument.h"
#include "client/signing/signature_block.h"
#include "client/signing/signing_key.h"
#include "client/signing/signing_layout.h"

namespace {

constexpr const char* Usage =
    "usage: korvane sign --key PRIVATE.pem [--signed-value N] [--offset N] IMAGE\n"
    "\n"
    "Writes a signature block into the PE image IMAGE (PE32 or PE32+): the block's\n"
    "fields in the DOS header's reserved words (0x28 to 0x37) and a 512-byte\n"
    "RSASSA-PSS/SHA-256 signature over SignedValue, the optional header up to\n"
    "SizeOfHeaders and every byte from SizeOfHeaders up to the signature.\n"
    "\n"
    "  --key PRIVATE.pem   the RSA-4096 private key whose public half the driver holds\n"
    "  --signed-value N    the 32-bit value the block carries (default 0)\n"
    "  --offset N          file offset of the signature (default: the end of the\n"
    "                      image, or where a signature at its end already lies);\n"
    "                      it must lie after the headers and every section's data\n"
    "\n"
    "Exit status: 0 when signed, 2 for a usage error or an image or key that cannot\n"
    "be signed (the image is left as it was), 1 when the image cannot be written.\n";

struct Options {
    std::string Key;
    uint32_t SignedValue = 0;
    std::optional<uint64_t> Offset;
    std::string Image;
};

struct Refusal {
    std::string Message;
};

Options ParseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument != "--key" && argument != "--signed-value" && argument != "--offset") {
            if (argument.rfind("--", 0) == 0) {
                throw Refusal{"unknown option \"" + argument + "\""};
            }
            if (!options.Image.empty()) {
                throw Refusal{"give one image"};
            }
            options.Image = argument;
            continue;
        }
        if (i + 1 == arguments.size()) {
            throw Refusal{argument + " needs a value"};
        }
        const std::string& value = arguments[++i];
        if (argument == "--key") {
            options.Key = value;
            continue;
        }
        const std::optional<uint64_t> number = ParseNumberArgument(value);
        if (!number || *number > 0xFFFFFFFF) {
            throw Refusal{argument + " needs a 32-bit number, not \"" + value + "\""};
        }
        if (argument == "--signed-value") {
            options.SignedValue = static_cast<uint32_t>(*number);
        } else {
            options.Offset = number;
        }
    }
    if (options.Key.empty()) {
        throw Refusal{"--key is missing"};
    }
    if (options.Image.empty()) {
        throw Refusal{"no image given"};
    }
    return options;
}

ImageBytes ReadImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Refusal{"cannot read " + path};
    }
    return ImageBytes(std::istreambuf_iterator<char>(in), {});
}

// The signed image replaces the old one only once it is written whole.
bool WriteImage(const std::string& path, const ImageBytes& image)
{
    const std::string temporary = path + ".signing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) {
            std::filesystem::remove(temporary);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::permissions(temporary, std::filesystem::status(path).permissions(), error);
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary);
        return false;
    }
    return true;
}

int RunSign(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    if (AsksForHelp(arguments)) {
        streams.Out << Usage;
        return ExitSuccess;
    }
    try {
        const Options options = ParseOptions(arguments);
        ImageBytes image = ReadImage(options.Image);
        std::string refusal;
        const std::optional<SigningLayout> layout = ReadSigningLayout(image, refusal);
        if (!layout) {
            throw Refusal{options.Image + ": " + refusal};
        }
        const std::optional<uint32_t> offset = ChooseSignatureOffset(image, *layout, options.Offset, refusal);
        if (!offset) {
            throw Refusal{options.Image + ": " + refusal};
        }
        const SigningKey key = LoadSigningKey(options.Key, refusal);
        if (!key) {
            throw Refusal{refusal};
        }
        if (!SignatureBlock::Sign(image, key.get(), *offset, options.SignedValue)) {
            throw Refusal{"signing " + options.Image + " failed"};
        }
        if (!WriteImage(options.Image, image)) {
            streams.Err << "korvane sign: cannot write " << options.Image << "\n";
            return ExitFailure;
        }
        char place[16];
        std::snprintf(place, sizeof place, "0x%X", *offset);
        streams.Out << "signed " << options.Image << ": 512-byte signature at " << place << ", signed value "
                    << options.SignedValue << "\n";
        return ExitSuccess;
    } catch (const Refusal& refusal) {
        streams.Err << "korvane sign: " << refusal.Message << "\n";
        return ExitRefused;
    }
}

const CommandRegistration Registration({"sign", "give a PE image the signature block the driver admits", RunSign});

}  // namespace

// korvane sign: gives a PE image the signature block that the driver admits
// its processes by.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/cli/command.h"
#include "client/cli/command_failure.h"
#include "client/cli/number_argument.h"
#include "client/signing/signature_block.h"
#include "client/signing/signing_key.h"
#include "client/signing/signing_layout.h"

namespace {

// The registration at the end takes this function and not the object, so the text is built on the
// first call.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "sign",
        "IMAGE",
        "Writes a signature block into the PE image IMAGE (PE32 or PE32+): the block's fields in the DOS header's "
        "reserved words (0x28 to 0x37) and a 512-byte RSASSA-PSS/SHA-256 signature over SignedValue, the optional "
        "header up to SizeOfHeaders and every byte from SizeOfHeaders up to the signature. A key in an encrypted "
        "PEM file is unlocked with its passphrase, asked for on the terminal.\n",
        {{"--key", 0, "PRIVATE.pem", "the RSA-4096 private key whose public half the driver holds", true},
         {"--signed-value", 0, "N", "the 32-bit value the block carries (default 0)"},
         {"--offset", 0, "N",
          "file offset of the signature (default: the end of the\nimage, or where a signature at its end already "
          "lies);\nit must lie after the headers and every section's data"}},
        {},
        {{0, "when signed"},
         {1, "when the image cannot be written"},
         {2, "for a usage error or an image or key that cannot be signed (the image is left as it was)"}},
    };
    return spec;
}

// Offset stays empty when the option is absent, which keeps "choose a place" apart from an
// explicit offset of 0.
struct Options {
    std::string Key;
    uint32_t SignedValue = 0;
    std::optional<uint64_t> Offset;
    std::string Image;
};

// Gives the fallback only when the option is absent; text that is no number is an error.
// 4294967295 is the largest value accepted, and 4294967296 is refused rather than cut to 0.
uint32_t Number32(const OptionList& list, const std::string& option, uint32_t fallback)
{
    const std::optional<std::string> text = list.Value(option);
    if (!text) {
        return fallback;
    }
    const std::optional<uint64_t> number = ParseNumberArgument(*text);
    if (!number || *number > 0xFFFFFFFF) {
        throw UsageError(option + " needs a 32-bit number, not \"" + *text + "\"");
    }
    return static_cast<uint32_t>(*number);
}

Options ParseOptions(const OptionList& list)
{
    if (list.operands.size() != 1) {
        throw UsageError(list.operands.empty() ? "no image given" : "give one image");
    }
    Options options;
    // Dereferenced without a test, so this relies on --key having been given by the time the
    // command runs.
    options.Key = *list.Value("--key");
    options.SignedValue = Number32(list, "--signed-value", 0);
    if (list.Has("--offset")) {
        // Offset is 64 bits wide, but it is parsed as a 32-bit number like the signed value. The
        // fallback is not used here, as the option is known to be present.
        options.Offset = Number32(list, "--offset", 0);
    }
    options.Image = list.operands[0];
    return options;
}

// Reads the whole file into memory, where the signing takes place; an empty file gives an empty
// image and is left to the layout check.
ImageBytes ReadImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError("cannot read " + path);
    }
    return ImageBytes(std::istreambuf_iterator<char>(in), {});
}

// The signed image replaces the old one only once it is written whole.
bool WriteImage(const std::string& path, const ImageBytes& image)
{
    // The temporary file lies in the image's own folder, so the rename stays within one file
    // system and can replace the image in one step.
    const std::string temporary = path + ".signing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // One test covers a failed open, a short write and a failed flush, because each of them
        // leaves the stream in a failed state. The block around it closes the file before it is
        // renamed.
        if (!out.flush()) {
            std::filesystem::remove(temporary);
            return false;
        }
    }
    std::error_code error;
    // A newly created file gets default permissions, so the old image's mode is carried over
    // before the new file takes its name.
    std::filesystem::permissions(temporary, std::filesystem::status(path).permissions(), error);
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary);
        return false;
    }
    return true;
}

// Works on a copy in memory until WriteImage, so every refusal before that leaves the file
// untouched. Those refusals are thrown as UsageError, while a failed write is reported here and
// returns ExitFailure.
int RunSign(const OptionList& list, CommandStreams& streams)
{
    const Options options = ParseOptions(list);
    ImageBytes image = ReadImage(options.Image);
    // The helpers below put their reason into this one string, and it is read only after one of
    // them has returned nothing.
    std::string refusal;
    const std::optional<SigningLayout> layout = ReadSigningLayout(image, refusal);
    if (!layout) {
        throw UsageError(options.Image + ": " + refusal);
    }
    // Needs the layout read above, and settles the place before the key is loaded, so an unusable
    // offset is refused without a passphrase being asked for.
    const std::optional<uint32_t> offset = ChooseSignatureOffset(image, *layout, options.Offset, refusal);
    if (!offset) {
        throw UsageError(options.Image + ": " + refusal);
    }
    const SigningKey key = LoadSigningKey(options.Key, refusal);
    if (!key) {
        throw UsageError(refusal);
    }
    // Changes the image in place; if it fails, the changed copy is dropped and never written.
    if (!SignatureBlock::Sign(image, key.get(), *offset, options.SignedValue)) {
        throw UsageError("signing " + options.Image + " failed");
    }
    if (!WriteImage(options.Image, image)) {
        streams.Err << "korvane sign: cannot write " << options.Image << "\n";
        return ExitFailure;
    }
    // The longest result, 0xFFFFFFFF, takes 11 bytes with its terminator.
    char place[16];
    std::snprintf(place, sizeof place, "0x%X", *offset);
    streams.Out << "signed " << options.Image << ": 512-byte signature at " << place << ", signed value "
                << options.SignedValue << "\n";
    return ExitSuccess;
}

const CommandRegistration Registration({Spec, "give a PE image the signature block the driver admits", RunSign});

} // namespace

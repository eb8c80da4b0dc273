// korvane verify: runs the driver's own check of an image's signature block
// in the emulated kernel and prints the status it gives.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/command/command.h"
#include "driver/admission/image_verifier.h"
#include "nt/machine.h"
#include "nt/status_name.h"

namespace {

constexpr const char* Usage =
    "usage: korvane verify [--public-key PEM] IMAGE\n"
    "\n"
    "Checks the signature block of IMAGE as the driver does before it admits a\n"
    "process of that image, and prints the status of the check, for example\n"
    "\"0x00000000 STATUS_SUCCESS\" or \"0xC00000F0 STATUS_INVALID_PARAMETER_2\" (no\n"
    "block marker).\n"
    "\n"
    "  --public-key PEM   check against this public key instead of the one built\n"
    "                     into the driver\n"
    "\n"
    "Exit status: 0 for a valid block, 1 for any other status, 2 for a usage error.\n";

struct Refusal {
    std::string Message;
};

struct Options {
    std::optional<std::string> PublicKey;
    std::string Image;
};

Options ParseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--public-key") {
            if (i + 1 == arguments.size()) {
                throw Refusal{"--public-key needs a value"};
            }
            options.PublicKey = arguments[++i];
        } else if (argument.rfind("--", 0) == 0) {
            throw Refusal{"unknown option \"" + argument + "\""};
        } else if (!options.Image.empty()) {
            throw Refusal{"give one image"};
        } else {
            options.Image = argument;
        }
    }
    if (options.Image.empty()) {
        throw Refusal{"no image given"};
    }
    return options;
}

// The PEM text with the terminating NUL that the parser is given.
std::vector<UCHAR> ReadKeyText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Refusal{"cannot read " + path};
    }
    std::vector<UCHAR> text(std::istreambuf_iterator<char>(in), {});
    text.push_back(0);
    return text;
}

int RunVerify(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    if (AsksForHelp(arguments)) {
        streams.Out << Usage;
        return ExitSuccess;
    }
    try {
        const Options options = ParseOptions(arguments);
        std::optional<std::vector<UCHAR>> key;
        if (options.PublicKey) {
            key = ReadKeyText(*options.PublicKey);
        }
        const std::filesystem::path image = std::filesystem::absolute(options.Image);
        if (!std::filesystem::is_regular_file(image)) {
            throw Refusal{options.Image + " is not a file"};
        }

        // The image's folder becomes volume C: of the emulated machine.
        nt::Machine machine;
        NTSTATUS status = machine.MountVolume(u'C', image.parent_path());
        if (!NT_SUCCESS(status)) {
            streams.Err << "korvane verify: cannot make " << image.parent_path().string() << " a volume ("
                        << nt::DescribeStatus(status) << ")\n";
            return ExitFailure;
        }
        machine.GetVerifier().Checkpoint();
        const std::u16string ntPath = u"\\??\\C:\\" + image.filename().u16string();
        ImageVerifier verifier;
        machine.RunAsSystem([&] {
            UNICODE_STRING path;
            RtlInitUnicodeString(&path, ntPath.c_str());
            status = key ? verifier.VerifyImageFileWithKey(&path, key->data(), key->size())
                         : verifier.VerifyImageFile(&path);
        });
        machine.CheckQuiescent();
        for (const std::string& violation : machine.GetVerifier().Violations()) {
            streams.Err << "korvane verify: verifier: " << violation << "\n";
        }
        streams.Out << nt::DescribeStatus(status) << "\n";
        return status == STATUS_SUCCESS && machine.GetVerifier().Violations().empty() ? ExitSuccess : ExitFailure;
    } catch (const Refusal& refusal) {
        streams.Err << "korvane verify: " << refusal.Message << "\n";
        return ExitRefused;
    }
}

const CommandRegistration Registration({"verify", "check an image's signature block as the driver does", RunVerify});

}  // namespace

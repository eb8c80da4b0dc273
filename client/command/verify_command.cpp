// korvane verify: runs the driver's own check of an image's signature block
// in the emulated kernel and prints the status it gives.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/cli/command.h"
#include "client/cli/command_failure.h"
#include "korvane_image_check.h"
#include "nt/machine.h"
#include "nt/status_name.h"

namespace {

// Exit status 1 stands for every status but success, so a caller who wants the cause has to read
// the printed line.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "verify",
        "IMAGE",
        "Checks the signature block of IMAGE as the driver does before it admits a process of that image, and "
        "prints the status of the check, for example \"0x00000000 STATUS_SUCCESS\" or \"0xC00000F0 "
        "STATUS_INVALID_PARAMETER_2\" (no block marker).\n",
        {{"--public-key", 0, "PEM", "check against this public key instead of the one built\ninto the driver"}},
        {},
        {{0, "for a valid block"}, {1, "for any other status"}, {2, "for a usage error"}},
    };
    return spec;
}

// The PEM text with the terminating NUL that the parser is given.
std::vector<UCHAR> ReadKeyText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError("cannot read " + path);
    }
    std::vector<UCHAR> text(std::istreambuf_iterator<char>(in), {});
    text.push_back(0);
    return text;
}

// Runs the check inside an emulated machine whose volume C: is the image's folder. The status goes
// to the output, while mount errors and verifier violations go to the error stream.
int RunVerify(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw UsageError(options.operands.empty() ? "no image given" : "give one image");
    }
    // Stays empty without --public-key, which later selects the check against the built-in key. It
    // is declared out here because the check reads its bytes through a pointer.
    std::optional<std::vector<UCHAR>> key;
    if (const std::optional<std::string> publicKey = options.Value("--public-key")) {
        key = ReadKeyText(*publicKey);
    }
    const std::string& named = options.operands[0];
    // A bare name such as app.exe has an empty parent path; made absolute, it has a folder that
    // can be mounted.
    const std::filesystem::path image = std::filesystem::absolute(named);
    if (!std::filesystem::is_regular_file(image)) {
        throw UsageError(named + " is not a file");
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
        // RtlInitUnicodeString copies no characters: path points into ntPath, which must stay
        // alive and unchanged during the check.
        RtlInitUnicodeString(&path, ntPath.c_str());
        // The size passed includes the terminating NUL that ReadKeyText added. The result replaces
        // the mount status, which is no longer needed.
        status = key ? verifier.VerifyImageFileWithKey(&path, key->data(), key->size())
                     : verifier.VerifyImageFile(&path);
    });
    machine.CheckQuiescent();
    // Read after CheckQuiescent, so that whatever that call adds is printed too.
    for (const std::string& violation : machine.GetVerifier().Violations()) {
        streams.Err << "korvane verify: verifier: " << violation << "\n";
    }
    streams.Out << nt::DescribeStatus(status) << "\n";
    // Compares with STATUS_SUCCESS itself, so other codes that NT_SUCCESS would accept count as
    // failure. A violation also fails the command, even when the printed status is success.
    return status == STATUS_SUCCESS && machine.GetVerifier().Violations().empty() ? ExitSuccess : ExitFailure;
}

const CommandRegistration Registration({Spec, "check an image's signature block as the driver does", RunVerify});

} // namespace

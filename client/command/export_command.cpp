// korvane export: deciphers a container's disk into a raw image.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/header_copy_notice.h"
#include "client/cli/image_output.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/container_lock.h"
#include "client/container/offline_conversion.h"
#include "client/container/size_text.h"

namespace {

// Copies a container's plain disk contents to a file, a device or standard output. RunExport takes
// its steps in a fixed order: lock the container, open the output, unlock with the secret, copy,
// finish the output, report. Each step signals failure by throwing, so a failed copy reaches
// neither the finishing step nor the summary. Spec describes the command line, and the
// registration at the end ties both to the command table.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "export",
        "CONTAINER IMAGE",
        "Writes the disk of CONTAINER, deciphered by the driver's own cipher code, to the raw image IMAGE, for "
        "backup or recovery; - is standard output. No emulated machine is involved; the container is only read, "
        "and no command may write to it meanwhile. A new IMAGE (mode 0600) gets its name only when it is "
        "complete. IMAGE is never CONTAINER itself.\n",
        Joined({{"--force", 0, nullptr,
                 "replace IMAGE if it exists (write onto a device or\nFIFO); refused while another command holds it"},
                QuietOption},
               SecretOptions(false)),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

int RunExport(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 2) {
        throw ClientError(ClientFault::Usage, "give a container and an image (korvane export --help)");
    }
    const std::string& path = options.operands[0];
    const std::string& image = options.operands[1];
    // Shared mode fits a command that reads the container. The named local lives until the
    // function returns, so the lock spans the unlocking and the whole copy.
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane export");
    // Opened before the secret is obtained, so an image refused here costs the user no passphrase
    // entry.
    ImageOutput output(path, image, options.Has("--force"));
    const UnlockedContainer container = UnlockContainer(path, SecretFrom(options));
    NoteHeaderCopy(container.header, path, "korvane export", streams.Err);
    const auto progress = ProgressUnlessQuiet(options, streams.Err, "exporting", container.header.diskSize);
    ExportImage(container, output.Descriptor(), progress.get());
    // Must follow ExportImage: an exception from the copy skips this call, and the image is not
    // finished.
    output.Finish();
    // The pointer is null when no progress is shown, hence this test.
    if (progress) {
        progress->Finish();
    }
    if (!Quiet(options)) {
        // With the image on standard output, the summary goes elsewhere.
        (image == "-" ? streams.Err : streams.Out)
            << "exported " << DescribeSize(container.header.diskSize) << " from " << container.path << " to "
            << (image == "-" ? "standard output" : image) << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "decipher a container's disk into a raw image", RunExport});

} // namespace

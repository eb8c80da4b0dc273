// korvane header backup|restore: a container's header kept in a file of
// its own, and put back from it.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/header_copy_notice.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/container_lock.h"
#include "client/container/header_backup.h"

namespace {

// Saves a container's header to a separate file, or writes such a file back. RunHeader picks the
// direction from its first operand and names the container and the file from the other two. Backup
// works under a shared lock and asks for no secret; restore takes an exclusive lock and passes a
// secret along. Both report success on standard output unless told to be quiet, while warnings go
// to the error stream.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "header",
        "backup|restore CONTAINER FILE",
        "backup: writes the header of CONTAINER (its key slots and authentication included) to the new file FILE, "
        "mode 0600; needs no secret. Keep it away from the container: should both header copies be damaged, it is "
        "the only way back to the data.\n\n"
        "restore: puts the header in FILE back into CONTAINER (both copies), once the given secret opens it. "
        "Refused while another command holds CONTAINER.\n\n"
        "A backup keeps the secrets of its time valid: a passphrase or key file changed or removed since still "
        "opens the disk through it, so keep it as safe as the secrets themselves.\n",
        Joined(SecretOptions(false), {QuietOption}),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

int RunHeader(const OptionList& options, CommandStreams& streams)
{
    // The count is tested first, so the short circuit keeps operands[0] from being read in an
    // empty list.
    if (options.operands.size() != 3 || (options.operands[0] != "backup" && options.operands[0] != "restore")) {
        throw ClientError(ClientFault::Usage, "give backup or restore, a container and a file (korvane header --help)");
    }
    const std::string& path = options.operands[1];
    const std::string& file = options.operands[2];
    if (options.operands[0] == "backup") {
        const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane header backup");
        const ContainerHeader header = BackUpHeader(path, file);
        NoteHeaderCopy(header, path, "korvane header", streams.Err);
        // Printed even with the quiet option, unlike the summary below, because it concerns the
        // safety of the secrets.
        streams.Err << "korvane header: warning: " << file
                    << " keeps the secrets of now valid: a passphrase or key file changed or removed later still "
                       "opens the disk through it\n";
        if (!Quiet(options)) {
            streams.Out << "backed up the header of " << path << " to " << file << "\n";
        }
        return ExitSuccess;
    }
    // Only restore gets here, since the check at the top admits two words and backup has returned.
    // The lock is exclusive because both header copies are about to be rewritten.
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Exclusive, "korvane header restore");
    // SecretFrom runs before RestoreHeader is entered, so a secret option that it rejects by
    // throwing stops the command with the container untouched.
    RestoreHeader(path, file, SecretFrom(options));
    if (!Quiet(options)) {
        streams.Out << "restored the header of " << path << " from " << file << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "back up or restore a container's header", RunHeader});

} // namespace

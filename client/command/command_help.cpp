/*
 * Supplies the exit status text and fills the help of the secret options into a command's usage
 * text, so that each is worded in one place.
 */
#include "client/command/command_help.h"

#include "client/container/secret_source.h"

const char* const ExitStatusHelp =
    "Exit status: 0 success; 1 failure while reading or writing; 2 usage error or\n"
    "refused option; 3 missing file or no container; 4 wrong passphrase or key\n"
    "file; 5 the driver mounted no slot (client not admitted, or no slot free);\n"
    "6 the machine lacks a tool or facility the command needs; 7 another command\n"
    "holds the container (it serves, mounts, imports or exports it).\n";

std::string HelpText(const char* usage)
{
    std::string text = usage;
    const std::string marker = "%SECRET%";
    const size_t at = text.find(marker);
    // Text without the marker comes back unchanged; only the first marker is replaced.
    if (at != std::string::npos) {
        text.replace(at, marker.size(), SecretOptionsHelp);
    }
    return text;
}

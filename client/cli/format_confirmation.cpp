#include "client/cli/format_confirmation.h"

#include "client/container/file_descriptor.h"
#include "client/nbd/host_program.h"

#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace {

// "a file system (ext4)", "a partition table (dos)", or empty for a disk that
// holds nothing known. blkid exits 2 when it finds nothing.
std::string Contents(const std::string& device, bool& known)
{
    const ProgramResult probe = RunProgram({"blkid", "-p", "-o", "export", device});
    known = probe.exitStatus == 0 || probe.exitStatus == 2;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("TYPE=", 0) == 0) {
            return "a file system (" + line.substr(5) + ")";
        }
        if (line.rfind("PTTYPE=", 0) == 0) {
            return "a partition table (" + line.substr(7) + ")";
        }
    }
    return "";
}

bool UserAgrees(int tty, const std::string& question)
{
    [[maybe_unused]] ssize_t shown = ::write(tty, question.data(), question.size());
    char answer[16] = {};
    const ssize_t got = ::read(tty, answer, sizeof answer - 1);
    return got > 0 && (answer[0] == 'y' || answer[0] == 'Y');
}

} // namespace

std::string FormatRefusal(const std::string& device, const std::string& container, bool force)
{
    if (force) {
        return "";
    }
    bool known = false;
    const std::string contents = Contents(device, known);
    if (!known) {
        return "cannot tell what the disk of " + container + " holds (blkid failed); give --force to format it anyway";
    }
    if (contents.empty()) {
        return "";
    }
    const FileDescriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.Valid()) {
        return "the disk of " + container + " holds " + contents +
               "; give --force to erase it (there is no terminal to ask on)";
    }
    if (!UserAgrees(tty.Get(), "The disk of " + container + " holds " + contents + ". Erase it? [y/N] ")) {
        return "the disk of " + container + " holds " + contents + " and was left as it is";
    }
    return "";
}

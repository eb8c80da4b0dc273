#include "client/command/mount_teardown.h"

#include "client/nbd/host_program.h"
#include "client/nbd/nbd_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace {

constexpr auto ServerStopLimit = std::chrono::seconds(120);

bool WaitForEnd(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ProcessAlive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

std::vector<std::string> TakeDown(const MountState& state, bool mounted)
{
    std::vector<std::string> problems;
    if (mounted) {
        ProgramResult result = RunProgram({"umount", state.directory.string()});
        if (result.exitStatus != 0) {
            // A busy file system stays; everything under it must stay too.
            return {"umount " + state.directory.string() + " failed: " + FirstLine(result.messages)};
        }
    }
    if (!state.loopDevice.empty()) {
        ProgramResult result = RunProgram({"losetup", "-d", state.loopDevice});
        if (result.exitStatus != 0) {
            problems.push_back("losetup -d " + state.loopDevice + " failed: " + FirstLine(result.messages));
        }
    }
    if (state.fuse > 0) {
        const char* fusermount = FindProgram("fusermount3") ? "fusermount3" : "fusermount";
        RunProgram({fusermount, "-u", state.FuseFolder().string()});
        if (!WaitForEnd(state.fuse, std::chrono::seconds(30))) {
            problems.push_back("nbdfuse did not end");
        }
    }
    if (state.server > 0) {
        ::kill(state.server, SIGTERM);
        if (!WaitForEnd(state.server, ServerStopLimit)) {
            problems.push_back("the NBD server did not stop");
        } else {
            std::ifstream report(state.Report());
            bool stopped = false;
            std::string line;
            while (std::getline(report, line)) {
                stopped = stopped || line == "stopped";
                if (line.rfind("finding ", 0) == 0) {
                    problems.push_back(line.substr(8));
                }
            }
            if (!stopped) {
                problems.push_back("the NBD server ended without unmounting the disk (see " + state.Log().string() +
                                   ")");
            }
        }
    }
    return problems;
}

// Collects everything that is lacking instead of stopping at the first item; an empty list means
// the mount can be tried.
std::vector<std::string> MissingForMount()
{
    std::vector<std::string> missing;
    if (::geteuid() != 0) {
        missing.push_back("root privileges");
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        missing.push_back("/dev/fuse");
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        missing.push_back("loop devices (/dev/loop-control)");
    }
    for (const char* tool : {"nbdkit", "nbdfuse", "losetup", "mount", "umount"}) {
        if (!FindProgram(tool)) {
            missing.push_back(std::string("the program ") + tool);
        }
    }
    // Either name will do, matching the choice ReleaseFuse makes; only the newer one is named as
    // missing.
    if (!FindProgram("fusermount3") && !FindProgram("fusermount")) {
        missing.push_back("the program fusermount3");
    }
    return missing;
}

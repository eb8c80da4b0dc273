/*
 * Dismantles a recorded mount from the top layer down and sorts what happened into the lists of a
 * Teardown. TakeDown runs the steps in order, each asking the live system what is left. A problem
 * with the file system ends the run, because the layers below still carry it; problems in later
 * steps do not hold back the rest. CheckMount and MissingForMount only look and change nothing.
 */
#include "client/serving/mount_teardown.h"

#include "client/nbd/host_program.h"
#include "client/nbd/nbd_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

constexpr auto ServerStopLimit = std::chrono::seconds(120);
constexpr auto FuseStopLimit = std::chrono::seconds(30);

bool WaitForEnd(const ProcessIdentity& process, std::chrono::seconds limit)
{
    // The steady clock is unaffected by changes to the system time. The loop polls because waitpid
    // works only for child processes, and a mount may be taken down by another process than the
    // one that started it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (StillRunning(process)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// mountinfo writes space, tab, newline and backslash as octal escapes.
std::string Unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // In "my\040disk" the digits 040 are octal for 32, a space. Adding 3 skips the digits and
        // the loop's own step the backslash; a backslash with fewer than three characters after it
        // is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The loop devices whose backing file is `file`, as the kernel names them.
std::vector<std::string> LoopDevicesOn(const std::filesystem::path& file)
{
    std::vector<std::string> devices;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", missing)) {
        std::ifstream backing(entry.path() / "loop" / "backing_file");
        std::string name;
        // Disks that are no loop device, and loop devices with nothing attached, have no such file
        // and fail the read. The comparison is of exact text, so the path must be spelled as the
        // kernel reports it.
        if (std::getline(backing, name) && name == file.string()) {
            devices.push_back("/dev/" + entry.path().filename().string());
        }
    }
    return devices;
}

void UnmountFileSystem(const MountState& state, Teardown& done)
{
    const std::string directory = state.directory.string();
    if (!IsMountPoint(state.directory)) {
        done.notes.push_back("the file system on " + directory + " was unmounted already");
        return;
    }
    ProgramResult result = RunProgram({"umount", directory});
    if (result.exitStatus == 0) {
        done.cleaned.push_back("unmounted the file system from " + directory);
        return;
    }
    // The disk is reachable only through both processes. While both run, the failure is taken to
    // mean a file system in use; if either has ended, the disk counts as gone.
    if (StillRunning(state.server) && StillRunning(state.fuse)) {
        // A busy file system stays, and everything under it with it.
        done.problems.push_back("umount " + directory + " failed: " + FirstLine(result.messages));
        return;
    }
    // Its disk is gone: nothing more can reach the container, so the file
    // system is detached from the tree and let go when its users are.
    result = RunProgram({"umount", "-l", directory});
    if (result.exitStatus == 0) {
        done.cleaned.push_back("detached the file system from " + directory + " (its disk had gone)");
    } else {
        done.problems.push_back("umount -l " + directory + " failed: " + FirstLine(result.messages));
    }
}

void DetachLoopDevices(const MountState& state, Teardown& done)
{
    for (const std::string& device : LoopDevicesOn(state.DiskFile())) {
        ProgramResult result = RunProgram({"losetup", "-d", device});
        if (result.exitStatus == 0) {
            done.cleaned.push_back("detached the loop device " + device);
        } else {
            done.problems.push_back("losetup -d " + device + " failed: " + FirstLine(result.messages));
        }
    }
}

void ReleaseFuse(const MountState& state, Teardown& done)
{
    // FUSE 3 installs the tool as fusermount3, FUSE 2 as fusermount.
    const char* fusermount = FindProgram("fusermount3") ? "fusermount3" : "fusermount";
    if (IsMountPoint(state.FuseFolder())) {
        ProgramResult result = RunProgram({fusermount, "-u", state.FuseFolder().string()});
        // The second try with -z detaches the mount even while it is busy. Its result replaces the
        // first, so a problem reports the messages of the last try.
        if (result.exitStatus != 0) {
            result = RunProgram({fusermount, "-u", "-z", state.FuseFolder().string()});
        }
        if (result.exitStatus == 0) {
            done.cleaned.push_back("released the FUSE disk file");
        } else {
            done.problems.push_back("fusermount -u " + state.FuseFolder().string() +
                                    " failed: " + FirstLine(result.messages));
        }
    }
    // Looked at only after the unmount, since nbdfuse ends by itself once its mount is released.
    if (!StillRunning(state.fuse)) {
        if (state.fuse.pid > 0 && state.step != "attaching") {
            done.notes.push_back("nbdfuse had ended already");
        }
        return;
    }
    if (!WaitForEnd(state.fuse, FuseStopLimit)) {
        ::kill(state.fuse.pid, SIGTERM);
        done.cleaned.push_back("ended nbdfuse (pid " + std::to_string(state.fuse.pid) +
                               "), which did not end by itself");
    } else {
        done.cleaned.push_back("nbdfuse (pid " + std::to_string(state.fuse.pid) + ") ended");
    }
}

// A mount cut short after nbdkit started but before its process was
// recorded: nbdkit's own pid file names it, and only a process serving
// this mount's socket is taken for it.
ProcessIdentity UnrecordedServer(const MountState& state)
{
    std::ifstream pidFile(state.Report().string() + ".pid");
    pid_t pid = -1;
    // A missing file or one without a number leaves the server unknown.
    if (!(pidFile >> pid)) {
        return {};
    }
    std::ifstream commandLine("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    // The kernel ends each argument in cmdline with a zero byte. With a zero on both sides the
    // socket matches only as a whole argument, so "nbd.sock2" is not taken for "nbd.sock". The
    // first zero is built by count because a plain "\0" literal would convert to an empty string.
    const std::string socket = std::string(1, '\0') + state.Socket().string() + '\0';
    if (arguments.find("nbdkit") == std::string::npos || arguments.find(socket) == std::string::npos) {
        return {};
    }
    return IdentifyProcess(pid);
}

// The state is taken by value so that a server found through its pid file can be filled in without
// changing the caller's record.
void StopServer(MountState state, Teardown& done)
{
    if (state.server.pid <= 0) {
        state.server = UnrecordedServer(state);
    }
    // A running server is stopped and a recorded one that has ended is noted; both go on to the
    // report. With no server known there is no outcome to tell, so the last case returns.
    if (StillRunning(state.server)) {
        ::kill(state.server.pid, SIGTERM);
        if (!WaitForEnd(state.server, ServerStopLimit)) {
            done.problems.push_back("the NBD server (pid " + std::to_string(state.server.pid) + ") did not stop");
            // The report is not read here, because a server still running may not have finished
            // writing it.
            return;
        }
        done.cleaned.push_back("stopped the NBD server (pid " + std::to_string(state.server.pid) + ")");
    } else if (state.server.pid > 0) {
        done.notes.push_back("the NBD server (pid " + std::to_string(state.server.pid) + ") had ended already");
    } else {
        return;
    }
    std::ifstream report(state.Report());
    bool stopped = false;
    std::string line;
    while (std::getline(report, line)) {
        // A "stopped" line counts wherever it stands.
        stopped = stopped || line == "stopped";
        // rfind from position 0 is a test for the prefix, whose 8 characters substr then drops:
        // "finding x" is noted as "x".
        if (line.rfind("finding ", 0) == 0) {
            done.notes.push_back(line.substr(8));
        }
    }
    if (stopped) {
        done.cleaned.push_back("the driver unmounted the disk and closed " + state.container);
    } else {
        done.notes.push_back("the NBD server ended without unmounting the disk: writes it had not yet flushed to " +
                             state.container + " are lost (see " + state.Log().string() + ")");
    }
}

} // namespace

bool IsMountPoint(const std::filesystem::path& path)
{
    // Only the parent is resolved: a FUSE mount whose process died cannot
    // even be looked at.
    std::error_code unresolved;
    const std::filesystem::path parent = std::filesystem::weakly_canonical(path.parent_path(), unresolved);
    // If /var/run links to /run, "/var/run/x" becomes "/run/x", the form mountinfo uses. When the
    // parent cannot be resolved, the path is compared as given.
    const std::string wanted = ((unresolved ? path.parent_path() : parent) / path.filename()).string();
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field; the others are read only to reach it. Unescape comes
        // after the split, or a space in the path would cut it short.
        fields >> id >> parent >> device >> root >> point;
        if (Unescape(point) == wanted) {
            return true;
        }
    }
    return false;
}

Teardown TakeDown(const MountState& state)
{
    Teardown done;
    UnmountFileSystem(state, done);
    // Going on would pull the disk from under a file system that is still mounted.
    if (!done.problems.empty()) {
        return done;
    }
    // The server goes last because the layers above reach the disk through it, and its report is
    // complete only once it has ended.
    DetachLoopDevices(state, done);
    ReleaseFuse(state, done);
    StopServer(state, done);
    return done;
}

MountHealth CheckMount(const MountState& state)
{
    // Filled by position with three bools, so swapping two fields of MountHealth would still
    // compile but report the wrong part.
    return {IsMountPoint(state.directory), StillRunning(state.fuse), StillRunning(state.server)};
}

std::vector<std::string> MissingForMount()
{
    // Every check runs even after one has failed, so the user learns of all gaps at once.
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
    // Either name will do, as in ReleaseFuse; only the newer one is reported.
    if (!FindProgram("fusermount3") && !FindProgram("fusermount")) {
        missing.push_back("the program fusermount3");
    }
    return missing;
}

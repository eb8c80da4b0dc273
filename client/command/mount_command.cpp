// korvane mount: serves a container's disk and attaches it so that the
// Linux kernel mounts its file system on a directory: nbdfuse shows the
// NBD export as a file, a loop device makes it a block device.
#include <chrono>
#include <iostream>
#include <thread>

#include <sys/stat.h>

#include "client/cli/command.h"
#include "client/cli/format_confirmation.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/nbd/host_program.h"
#include "client/nbd/nbd_server.h"
#include "client/serving/mount_point_lock.h"
#include "client/serving/mount_state.h"
#include "client/serving/mount_teardown.h"
#include "client/serving/served_containers.h"

namespace {

// Turns a container into a mounted directory through a chain of helpers: a detached server offers
// the deciphered disk on a socket, nbdfuse shows it as a file, and mount puts a loop device on
// that file. RunMount checks the request, unlocks the container and starts the server; Attach
// builds the rest and undoes it on failure. MountState records the processes and the stage
// reached. Locks pass to the server at the end, since it outlives this command.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "mount",
        "CONTAINER DIR",
        "Serves the disk of CONTAINER through the driver (as korvane serve does, in the background), attaches it "
        "with nbdfuse and a loop device, and mounts its file system on DIR. Needs root, /dev/fuse and loop "
        "devices; without them it says what is missing. korvane umount DIR takes it all down again and closes the "
        "container.\n",
        Joined({{"--read-only", 0, nullptr, "mount read-only (also when CONTAINER has no write\npermission)"},
                {"--mkfs", 0, "TYPE",
                 "first make a new TYPE file system (ext2, ext3, ext4)\non the disk, erasing what it holds; a disk "
                 "that holds\na file system already is erased only when the user\nagrees on the terminal, or with "
                 "--force"},
                {"--force", 0, nullptr, "with --mkfs: format without asking"},
                ClientImageOption,
                QuietOption},
               SecretOptions(false)),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}},
    };
    return spec;
}

constexpr auto FuseStartLimit = std::chrono::seconds(30);

// Polls every 20 ms until the file appears, and gives up when the owner process has died or the
// limit has passed. The file is tested first, so one that is already there counts whatever the
// owner does. The steady clock keeps changes of the system time from stretching or cutting the
// wait.
bool WaitForFile(const std::filesystem::path& file, pid_t owner)
{
    const auto deadline = std::chrono::steady_clock::now() + FuseStartLimit;
    while (!std::filesystem::exists(file)) {
        if (!ProcessAlive(owner) || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Attaches the served disk and mounts it, recording each step before it
// is taken; on failure everything already there is taken down and the
// error thrown. The loop device is the kernel's own for the mount, which
// lets it go when the file system is unmounted, by whoever unmounts it.
void Attach(MountState& state, NbdServer& server, bool readOnly, const std::string& mkfs, bool force, bool quiet)
{
    // Ends in a throw, so no code after a call to it runs. The folder goes last, because the
    // teardown works from the state and the socket and pid file lie in that folder.
    auto undo = [&](const std::string& problem, ClientFault fault = ClientFault::Io) {
        TakeDown(state);
        server.Release();
        std::filesystem::remove_all(state.Folder());
        throw ClientError(fault, problem);
    };
    state.Begin("attaching");
    std::filesystem::create_directories(state.FuseFolder());
    // nbdfuse writes its pid file when it is ready to serve, which makes the file's appearance the
    // signal waited for below.
    std::vector<std::string> fuse = {"nbdfuse", "-P", (state.Folder() / "nbdfuse.pid").string()};
    if (readOnly) {
        fuse.push_back("-r");
    }
    // Completes a command such as nbdfuse -P PIDFILE -r DISKFILE --unix SOCKET. The -r has to be
    // in place before these operands are added.
    fuse.insert(fuse.end(), {state.DiskFile().string(), "--unix", state.Socket().string()});
    const pid_t fusePid = SpawnDetached(fuse, state.Log());
    // Recorded and saved before the wait, so a teardown can find the process even if it never
    // becomes ready.
    state.fuse = IdentifyProcess(fusePid);
    state.Save();
    if (fusePid < 0 || !WaitForFile(state.Folder() / "nbdfuse.pid", fusePid)) {
        undo("nbdfuse could not show the disk as a file (see " + state.Log().string() + ")");
    }
    if (!mkfs.empty()) {
        // Possible only now, because the check looks at the disk through the file nbdfuse shows.
        // An empty answer means that formatting may go ahead.
        const std::string refusal = FormatRefusal(state.DiskFile().string(), state.container, force);
        if (!refusal.empty()) {
            undo(refusal, ClientFault::Usage);
        }
        state.Begin("formatting");
        // mke2fs's own progress shows how far a large disk is.
        std::vector<std::string> format = {"mke2fs", "-F", "-t", mkfs, state.DiskFile().string()};
        // The -F is needed since the target is a plain file and not a block device. Quiet mode
        // puts -q right after the program name, giving mke2fs -q -F -t ext4 DISKFILE, and captures
        // the messages so that the first line can go into the error. Otherwise they are shown as
        // they come, and the error just points to them.
        if (quiet) {
            format.insert(format.begin() + 1, "-q");
            ProgramResult made = RunProgram(format);
            if (made.exitStatus != 0) {
                undo("mke2fs -t " + mkfs + " failed: " + FirstLine(made.messages));
            }
        } else if (RunProgramShown(format, STDERR_FILENO) != 0) {
            undo("mke2fs -t " + mkfs + " failed (its messages are above)");
        }
    }
    state.Begin("mounting");
    // The loop option lets mount pick and attach a free loop device by itself; ro is added for a
    // read-only container.
    ProgramResult mounted = RunProgram(
        {"mount", "-o", readOnly ? "loop,ro" : "loop", state.DiskFile().string(), state.directory.string()});
    if (mounted.exitStatus != 0) {
        undo("the kernel did not mount the disk: " + FirstLine(mounted.messages) +
             (mkfs.empty() ? " (a new container holds no file system yet: give --mkfs ext4)" : ""));
    }
    // mount does not say which loop device it chose, so losetup is asked for the one backed by the
    // disk file. -n drops the heading and -O NAME leaves just the device path.
    ProgramResult loop = RunProgram({"losetup", "-n", "-O", "NAME", "-j", state.DiskFile().string()});
    state.loopDevice = FirstLine(loop.output);
    state.Begin("mounted");
}

// The file system --mkfs names, or none; throws for a bad command line or
// when the machine lacks what a mount needs.
std::string CheckMountRequest(const OptionList& options)
{
    if (options.operands.size() != 2) {
        throw ClientError(ClientFault::Usage, "give a container and a directory (korvane mount --help)");
    }
    // An empty string stands for no formatting from here on, in Attach too.
    const std::string mkfs = options.Value("--mkfs").value_or("");
    if (!mkfs.empty() && mkfs != "ext2" && mkfs != "ext3" && mkfs != "ext4") {
        throw ClientError(ClientFault::Usage, "--mkfs takes ext2, ext3 or ext4");
    }
    // Looked up before any secret is asked for or process started, and listed in full, so the user
    // can supply everything in one go.
    const std::vector<std::string> missing = MissingForMount();
    if (!missing.empty()) {
        std::string list;
        for (const std::string& thing : missing) {
            list += (list.empty() ? "" : ", ") + thing;
        }
        throw ClientError(ClientFault::Unsupported,
                          "mounting needs what this machine lacks: " + list + " (korvane serve works without them)");
    }
    return mkfs;
}

// Tests existence first, so that a missing directory gets the mkdir hint and a file in its place
// gets a message of its own.
void CheckMountDirectory(const std::filesystem::path& directory)
{
    if (!std::filesystem::exists(directory)) {
        throw ClientError(ClientFault::MissingFile,
                          directory.string() + " does not exist (make it first: mkdir -p " + directory.string() + ")");
    }
    if (!std::filesystem::is_directory(directory)) {
        throw ClientError(ClientFault::MissingFile, directory.string() + " is not a directory");
    }
}

// Makes the mount's folder; the options of the detached server that
// serves from it.
ServeOptions PrepareServing(const MountState& state, const OptionList& options)
{
    std::filesystem::create_directories(state.Folder());
    // It holds the socket of the deciphered disk: root's alone.
    std::filesystem::permissions(state.Folder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The paths come from MountState, the same object Attach asks for the socket, so the server
    // and nbdfuse meet at one place.
    ServeOptions serve;
    serve.socket = state.Socket().string();
    // One container is served per mount, hence the default for a single disk.
    serve.slotsPerDisk = DefaultSlotsPerDisk(1);
    serve.clientImage = ClientImageFrom(options);
    serve.reportFile = state.Report();
    serve.logFile = state.Log();
    serve.detached = true;
    return serve;
}

int RunMount(const OptionList& options, CommandStreams& streams)
{
    const std::string mkfs = CheckMountRequest(options);
    MountState state;
    // Made absolute so that the recorded mount does not depend on the working directory. It is set
    // before Folder() is used, as the folder belongs to this directory.
    state.directory = std::filesystem::absolute(options.operands[1]);
    CheckMountDirectory(state.directory);
    // Taken before the look for an existing record and held until return, so two mounts on one
    // directory cannot both find it free.
    const MountPointLock held = MountPointLock::Take(state.directory, "korvane mount", streams.Err);
    // The folder itself is the record of a mount. The failure paths here and in Attach remove it,
    // so a failed attempt does not block the next one.
    if (std::filesystem::exists(state.Folder())) {
        throw ClientError(ClientFault::Usage, state.directory.string() +
                                                  " has a korvane mount recorded (korvane status shows it; "
                                                  "korvane umount takes down what is left of it)");
    }
    UnlockedContainers containers = UnlockForServing({options.operands[0]}, options, options.Has("--read-only"),
                                                     "korvane mount on " + state.directory.string());
    // Taken from the unlocked container rather than from the option, as a container without write
    // permission is read-only too.
    const bool readOnly = containers.readOnly[0];
    state.container = std::filesystem::absolute(options.operands[0]).string();
    const ServeOptions serve = PrepareServing(state, options);
    state.Begin("serving");
    // An optional lets the server be constructed inside the try block and still be used after it.
    std::optional<NbdServer> server;
    try {
        server.emplace(containers.Served(), serve);
        // Once the server is constructed this process has no more use for the keys, so they are
        // dropped before the slower steps begin.
        containers.ForgetKeys();
    } catch (...) {
        // No helper is attached yet, so the folder is all there is to clear away; the bare throw
        // then passes the original exception on.
        std::filesystem::remove_all(state.Folder());
        throw;
    }
    // Saved before Attach begins, so the teardown there can find the server process.
    state.server = IdentifyProcess(server->Pid());
    state.Save();
    Attach(state, *server, readOnly, mkfs, options.Has("--force"), Quiet(options));
    const ServedExport& disk = server->Exports().front();
    // The server goes on using the container after this command exits, so the locks must belong to
    // its process before the handle is released and this one ends.
    containers.HandLocksTo(server->Pid());
    server->Release();
    if (!Quiet(options)) {
        streams.Out << "mounted " << state.container << " on " << state.directory.string() << " (slot "
                    << disk.firstSlot << ", " << state.loopDevice << (readOnly ? ", read-only" : "") << ")\n"
                    << "korvane umount " << state.directory.string() << " unmounts it and closes the container\n";
    }
    return ExitSuccess;
}

// Spec is passed as a function, so its table is built when it is first called and not when this
// object is constructed at program start.
const CommandRegistration registration({Spec, "mount a container's file system on a directory", RunMount});

} // namespace

// korvane demo: the whole road once. A new
// encrypted container is served through the driver, gets an ext4 file
// system with a file on it, is closed and opened again, and the file is
// read back and checked, through the export and without it.
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "client/cli/command.h"
#include "client/container/offline_conversion.h"
#include "client/container/size_text.h"
#include "client/container/staged_file.h"
#include "client/nbd/host_program.h"
#include "client/nbd/nbd_server.h"
#include "client/serving/served_containers.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "demo",
        "",
        "Shows the whole system once: makes a 64 MiB AES-256 container "
        "with a new random key file, serves it over NBD through the driver in the emulated machine, puts an ext4 "
        "file system with a file on it, stops the server (the driver unmounts the disk), serves it again, reads "
        "the file back, checks the file system, and deciphers the container offline to check that both roads "
        "agree. Prints a summary with the container's place. Needs nbdkit, nbdcopy and e2fsprogs.\n",
        {{"--directory", 0, "DIR",
          "where the container, its key file and the socket go\n(default: korvane-demo in the current "
          "directory); an\nearlier demo's files there are replaced"}},
        {},
        {{0}, {1}, {2}, {5}, {6}},
    };
    return spec;
}

// 67,108,864 bytes. The container and the file system image are both made to this size, so the
// image fills the disk exactly.
constexpr uint64_t DiskSize = 64 << 20;

// Ends each line with a flush, so the user sees a finished step at once while the next, perhaps
// slow, one is running.
struct Step {
    std::ostream& out;
    void operator()(const std::string& text) const { out << "  " << text << std::endl; }
};

// Turns a tool's non-zero exit status into an error that carries the tool's own messages, so a
// failed step stops the demo with its cause.
void Require(const ProgramResult& result, const std::string& what)
{
    if (result.exitStatus != 0) {
        throw ClientError(ClientFault::Io, what + " failed: " + result.messages);
    }
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Called before DemoFolder is built, so a missing tool ends the demo while the files of an earlier
// one are still there.
void RequireTools()
{
    for (const char* tool : {"nbdkit", "nbdcopy", "mke2fs", "e2fsck", "debugfs"}) {
        if (!FindProgram(tool)) {
            throw ClientError(ClientFault::Unsupported,
                              std::string("the demo needs ") + tool + " (scripts/setup installs it)");
        }
    }
}

// The demo's files; an earlier demo's are replaced.
struct DemoFolder {
    // Must stay the first member: members are initialised in the order of declaration, and each of
    // the other paths is built from this one.
    std::filesystem::path folder;
    std::filesystem::path container;
    std::filesystem::path keyFile;
    std::filesystem::path work;
    std::filesystem::path socket;

    // The place is made absolute, so the paths given to the tools and printed in the summary hold
    // from any working directory.
    explicit DemoFolder(const std::filesystem::path& place)
        : folder(std::filesystem::absolute(place)), container(folder / "demo.img"), keyFile(folder / "demo.key"),
          work(folder / "work"), socket(folder / "nbd.sock")
    {
        std::filesystem::create_directories(folder);
        // It holds the key file and the export's socket: the owner's alone.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        // Only these names are removed; whatever else the user keeps in the folder stays. The old
        // key file has to go together with the old container, as a new pair is about to be made.
        for (const std::filesystem::path& old : {container, keyFile, work}) {
            std::filesystem::remove_all(old);
        }
        std::filesystem::create_directories(work / "tree");
    }
};

// Makes the container with a new key file, then opens it again from that file alone. The result
// therefore also shows that the key file on disk unlocks the container.
UnlockedContainer MakeContainer(const DemoFolder& files, const Step& step)
{
    ContainerSpec spec;
    // Only the size is set; the cipher comes from the defaults of ContainerSpec. The step text
    // below names AES-256 in words, so it has to follow if that default changes.
    spec.diskSize = DiskSize;
    SecretSource secret;
    secret.newKeyFile = files.keyFile.string();
    CreateContainer(files.container.string(), spec, secret, nullptr);
    step("made " + files.container.string() + ": " + DescribeSize(DiskSize) + ", AES-256, key from the new key file " +
         files.keyFile.string() + " through Argon2id");
    SecretSource unlock;
    unlock.keyFile = files.keyFile.string();
    return UnlockContainer(files.container.string(), unlock);
}

// An ext4 image holding hello.txt, made beside the container; returns the
// text of hello.txt.
std::string MakeFileSystemImage(const DemoFolder& files)
{
    // The stamp takes 23 characters and a terminating null, 24 of the 32 bytes.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    const std::string message = std::string("Written through the Korvane driver on ") + stamp + "\n";
    // The stream is a temporary, closed and flushed at the end of this statement. A named stream
    // still open here could leave mke2fs copying an empty file.
    std::ofstream(files.work / "tree" / "hello.txt") << message;
    // mke2fs copies the tree into the image through -d, so no mount and no root rights are needed.
    // The size is given in KiB: 67,108,864 / 1024 = 65,536, passed as "65536k".
    Require(RunProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-L", "korvane-demo", "-d", (files.work / "tree").string(),
                        (files.work / "fs.img").string(), std::to_string(DiskSize / 1024) + "k"}),
            "mke2fs");
    return message;
}

// Stops the server explicitly rather than leaving it to the destructor, because only the outcome
// returned here tells whether the end was clean.
void StopCleanly(NbdServer& server)
{
    const NbdServer::Outcome outcome = server.Stop();
    if (!outcome.clean) {
        throw ClientError(ClientFault::Io, "the server did not stop cleanly: " + outcome.exitDescription);
    }
}

// Writes the file system image through a first export and reads the whole
// disk back through a second one.
void ServeTwice(const UnlockedContainer& unlocked, const DemoFolder& files, const Step& step)
{
    ServeOptions serve;
    serve.socket = files.socket.string();
    serve.clientImage = DefaultClientImage();
    // Holds a pointer to the caller's container, which must therefore outlive both servers.
    const std::vector<ServedContainer> served = {{&unlocked, false}};
    {
        // The block ends the first server's life before the second one starts on the same socket.
        // What the second serves must then come from the container file, not from anything the
        // first still held in memory.
        NbdServer server(served, serve);
        step("serving it: the signed client process mounted it on slot " +
             std::to_string(server.Exports().front().firstSlot) + ", NBD at " + server.Exports().front().uri);
        // If the copy fails, the throw leaves the block and the server is destroyed on the way
        // out.
        Require(RunProgram({"nbdcopy", (files.work / "fs.img").string(), server.Exports().front().uri}),
                "nbdcopy into the export");
        step("wrote an ext4 file system holding hello.txt through the export (nbdcopy)");
        StopCleanly(server);
        step("stopped the server: the driver unmounted the disk and flushed the container");
    }
    {
        NbdServer server(served, serve);
        Require(RunProgram({"nbdcopy", server.Exports().front().uri, (files.work / "back.img").string()}),
                "nbdcopy out of the export");
        // Stopped before the last message, so success is announced only after the second server
        // has ended cleanly as well.
        StopCleanly(server);
        step("served it again and read the whole disk back through the export");
    }
}

// The disk read back holds a clean file system with hello.txt as written,
// and equals the container deciphered offline.
void CheckReadBack(const UnlockedContainer& unlocked, const DemoFolder& files, const std::string& message,
                   const Step& step)
{
    // -f forces a full check even if the file system is marked clean, and -n opens it read-only.
    // The image must not change here, as it is compared byte for byte further down.
    Require(RunProgram({"e2fsck", "-f", "-n", (files.work / "back.img").string()}), "e2fsck");
    step("e2fsck -f finds the file system clean");
    const ProgramResult file = RunProgram({"debugfs", "-R", "cat /hello.txt", (files.work / "back.img").string()});
    Require(file, "debugfs");
    // Compared whole, with the final newline. The time stamp in the text makes it differ from an
    // earlier demo's, so a leftover file would not pass.
    if (file.output != message) {
        throw ClientError(ClientFault::Io, "hello.txt came back as \"" + file.output + "\"");
    }
    // Leaves off the newline, since the step adds its own line end.
    step("hello.txt reads back as written: " + message.substr(0, message.size() - 1));
    StagedFile offline = StagedFile::Begin((files.work / "offline.img").string(), 0600);
    ExportImage(unlocked, offline.Descriptor(), nullptr);
    // Published before the comparison, which opens the file by its final name.
    offline.Publish(false);
    // Reads both images whole into memory, 64 MiB each. Equal contents mean that the offline road
    // and the road through the driver decipher the container alike.
    if (ReadText(files.work / "offline.img") != ReadText(files.work / "back.img")) {
        throw ClientError(ClientFault::Io, "the offline export differs from what the driver served");
    }
    step("deciphered offline with the driver's cipher code, the container equals what the driver served");
}

void PrintSummary(const DemoFolder& files, double seconds, std::ostream& out)
{
    const std::string container = files.container.string();
    const std::string keyFile = files.keyFile.string();
    // Cuts to one decimal without rounding: 12.37 s becomes 123.7, then 123, then 12.3.
    out << "done in " << static_cast<int>(seconds * 10) / 10.0 << " s. The container is " << container << " (key file "
        << keyFile << ").\n"
        << "Serve it:  korvane serve " << container << " --key-file " << keyFile << " --socket "
        << files.socket.string() << "\n"
        << "Mount it:  korvane mount " << container << " DIR --key-file " << keyFile
        << "   (root, FUSE and loop devices)\n";
}

// The steps depend on each other in this order: the folder is emptied before the container goes
// into it, the image exists before it is served, and the read-back exists before it is checked.
// Any failure leaves by a throw.
int RunDemo(const OptionList& options, CommandStreams& streams)
{
    if (!options.operands.empty()) {
        throw ClientError(ClientFault::Usage, "korvane demo takes no operands (korvane demo --help)");
    }
    RequireTools();
    const auto started = std::chrono::steady_clock::now();
    const DemoFolder files(options.Value("--directory").value_or("korvane-demo"));
    const Step step{streams.Out};
    streams.Out << "korvane demo in " << files.folder.string() << "\n";
    const UnlockedContainer unlocked = MakeContainer(files, step);
    const std::string message = MakeFileSystemImage(files);
    ServeTwice(unlocked, files, step);
    CheckReadBack(unlocked, files, message, step);
    // Reached only on success, so a failed demo leaves its images in the work folder for a look.
    // The container and the key file stay in any case, since the summary tells how to use them.
    std::filesystem::remove_all(files.work);
    PrintSummary(files, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), streams.Out);
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "the whole road once: create, serve, file system, verify", RunDemo});

} // namespace

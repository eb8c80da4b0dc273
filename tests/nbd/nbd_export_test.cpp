// The NBD export with real clients: nbdinfo, qemu-io, nbdcopy with
// e2fsprogs, and openssl reading what the driver stored.
#include "client/cli/command.h"
#include "client/export/client_image.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/serve_process.h"

#include <fstream>
#include <memory>
#include <random>
#include <regex>

#include <sys/stat.h>

namespace test {
namespace {

// All servers of these tests listen on one socket path, so a test stops one server before it
// starts the next. The helpers agree on that path through Socket() and Uri().
class NbdExportTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        REQUIRE_PROGRAM("nbdinfo");
        REQUIRE_PROGRAM("nbdcopy");
    }

    std::string Socket() const { return PathOf("nbd.sock"); }
    // The path part of the URI is the export name, which is the container's file name without its
    // directory. The same name therefore serves PathOf() for the file and Uri() for the export.
    std::string Uri(const std::string& name) const { return "nbd+unix:///" + name + "?socket=" + Socket(); }

    // Serves the containers; the test fails at once when they are not served.
    std::unique_ptr<ServeProcess> Serve(const std::vector<std::string>& names)
    {
        std::vector<std::string> arguments;
        for (const std::string& name : names) {
            arguments.push_back(PathOf(name));
        }
        arguments.insert(arguments.end(), {"--socket", Socket(), "--passphrase-env", PassphraseVariable});
        auto server = std::make_unique<ServeProcess>(arguments);
        // This is EXPECT because the function returns a value, which ASSERT does not allow. The
        // server is handed back even when it is not ready, so callers assert Ready() again before
        // they use it.
        EXPECT_TRUE(server->Ready()) << server->Output() << server->Errors();
        return server;
    }

    // Stops the server as SIGTERM does and expects a clean unmount.
    void Stop(ServeProcess& server)
    {
        EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
        // The exit status is not taken as enough: the server must also have said that it unmounted
        // the disks.
        EXPECT_NE(server.Output().find("every disk unmounted"), std::string::npos) << server.Output();
    }

    void CopyIn(const std::string& image, const std::string& name)
    {
        // nbdcopy takes the source first and the destination second. A failed ASSERT here leaves
        // only this helper, and the test that called it goes on.
        const ProgramResult copied = RunProgram({"nbdcopy", PathOf(image), Uri(name)});
        ASSERT_EQ(copied.exitStatus, 0) << copied.messages;
    }

    void CopyOut(const std::string& name, const std::string& image)
    {
        const ProgramResult copied = RunProgram({"nbdcopy", Uri(name), PathOf(image)});
        ASSERT_EQ(copied.exitStatus, 0) << copied.messages;
    }
};

TEST_F(NbdExportTest, NbdinfoSeesEachDiskSizeAndReadOnlyContainersExportReadOnly)
{
    Make("rw.img", 8 << 20, "aes256");
    // One sector past 1 MiB: 1048576 + 512 = 1049088, so a size rounded to a larger unit would
    // show below.
    Make("ro.img", (1 << 20) + 512, "sm4");
    ::chmod(PathOf("ro.img").c_str(), 0444);
    auto server = Serve({"rw.img", "ro.img"});
    ASSERT_TRUE(server->Ready());

    EXPECT_EQ(RunProgram({"nbdinfo", "--size", Uri("rw.img")}).output, "8388608\n");
    EXPECT_EQ(RunProgram({"nbdinfo", "--size", Uri("ro.img")}).output, "1049088\n");
    // nbdinfo --is answers 0 for yes and 2 for no.
    EXPECT_EQ(RunProgram({"nbdinfo", "--is", "read-only", Uri("rw.img")}).exitStatus, 2);
    EXPECT_EQ(RunProgram({"nbdinfo", "--is", "read-only", Uri("ro.img")}).exitStatus, 0);
    const ProgramResult list = RunProgram({"nbdinfo", "--list", Uri("")});
    EXPECT_NE(list.output.find("export=\"rw.img\""), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("export=\"ro.img\""), std::string::npos) << list.output;
    Stop(*server);
}

TEST_F(NbdExportTest, QemuIoPatternsAtRandomOffsetsSurviveARestart)
{
    REQUIRE_PROGRAM("qemu-io");
    constexpr uint64_t DiskSize = 16 << 20;
    constexpr uint64_t Slice = DiskSize / 32;
    Make("disk.img", DiskSize, "aes256");
    // One write per slice, at an unaligned place of random length, so that
    // no two overlap and the blocksize filter's read-modify-write is used.
    std::mt19937 random(42);
    std::vector<std::string> writes;
    std::vector<std::string> reads;
    for (uint64_t slice = 0; slice < 32; ++slice) {
        const uint64_t length = 1 + random() % (64 << 10);
        // The length is at most 65536, so Slice - length is at least 458752 and the modulo never
        // divides by zero. The largest remainder puts the last byte at Slice - 1, still inside the
        // slice. For slice 3 the write lies within 1572864 to 2097151.
        const uint64_t offset = slice * Slice + random() % (Slice - length);
        const std::string range = std::to_string(offset) + " " + std::to_string(length);
        // Patterns run from 1 to 32, one per slice, so data that landed in the wrong slice does
        // not match, and neither does a range left as zeros.
        const std::string pattern = std::to_string(slice + 1);
        writes.insert(writes.end(), {"-c", "write -P " + pattern + " " + range});
        reads.insert(reads.end(), {"-c", "read -P " + pattern + " " + range});
    }
    auto verify = [&] {
        std::vector<std::string> command = {"qemu-io", "-f", "raw", Uri("disk.img")};
        command.insert(command.end(), reads.begin(), reads.end());
        const ProgramResult result = RunProgram(command);
        EXPECT_EQ(result.exitStatus, 0) << result.messages;
        // A mismatch is looked for in qemu-io's text as well as in its exit status.
        EXPECT_EQ(result.output.find("verification failed"), std::string::npos) << result.output;
        EXPECT_EQ(result.messages.find("failed"), std::string::npos) << result.messages;
    };

    auto server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    std::vector<std::string> command = {"qemu-io", "-f", "raw", Uri("disk.img")};
    command.insert(command.end(), writes.begin(), writes.end());
    const ProgramResult written = RunProgram(command);
    ASSERT_EQ(written.exitStatus, 0) << written.messages;
    ASSERT_EQ(written.messages.find("failed"), std::string::npos) << written.messages;
    verify();
    Stop(*server);

    // The new server starts before the assignment destroys the old ServeProcess, so it is the Stop
    // above, not the assignment, that frees the socket and the container. What is read from here
    // on has to come from the container file.
    server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    verify();
    Stop(*server);
}

TEST_F(NbdExportTest, FileSystemCopiedThroughTheExportChecksCleanAfterARestart)
{
    REQUIRE_PROGRAM("mke2fs");
    REQUIRE_PROGRAM("e2fsck");
    REQUIRE_PROGRAM("debugfs");
    constexpr uint64_t DiskSize = 32 << 20;
    Make("disk.img", DiskSize, "sm4");
    std::filesystem::create_directories(directory / "tree" / "notes");
    // 70000 = 68 * 1024 + 368, so the file's last block is only partly filled.
    const Bytes note = RandomBytes(70000, 5);
    WriteHostFile(directory / "tree" / "notes" / "note.bin", note);
    // -d fills the image from the tree without mounting anything. The size is 33554432 / 1024 =
    // 32768k, exactly that of the disk, so the copies cover it from end to end.
    const ProgramResult made = RunProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-d", PathOf("tree"), PathOf("fs.img"),
                                           std::to_string(DiskSize / 1024) + "k"});
    ASSERT_EQ(made.exitStatus, 0) << made.messages;

    auto server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    CopyIn("fs.img", "disk.img");
    Stop(*server);

    server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    CopyOut("disk.img", "back.img");
    Stop(*server);
    // -f forces the check even though the file system is marked clean. -n opens it read-only and
    // answers no to all questions, so nothing is repaired before the status is judged.
    const ProgramResult checked = RunProgram({"e2fsck", "-f", "-n", PathOf("back.img")});
    EXPECT_EQ(checked.exitStatus, 0) << checked.output << checked.messages;
    const ProgramResult dumped = RunProgram(
        {"debugfs", "-R", "dump /notes/note.bin " + PathOf("note.out"), PathOf("back.img")});
    ASSERT_EQ(dumped.exitStatus, 0) << dumped.messages;
    // e2fsck looks at the file system's structures, not at what a file holds, so the note's bytes
    // are compared on their own.
    EXPECT_TRUE(ReadHostFile(directory / "note.out") == note);
}

TEST_F(NbdExportTest, WhatClientsWroteIsInTheContainerAsOpensslDecryptsIt)
{
    REQUIRE_PROGRAM("openssl");
    for (const char* cipher : {"aes128", "aes256", "sm4"}) {
        SCOPED_TRACE(cipher);
        const std::string name = std::string(cipher) + ".img";
        const UnlockedContainer container = Make(name, 4 << 20, cipher);
        // The image is as long as the disk, so the comparison at the end covers the whole disk and
        // leaves no unwritten part to allow for.
        const Bytes image = RandomBytes(4 << 20, 11);
        WriteHostFile(directory / "image.raw", image);
        auto server = Serve({name});
        ASSERT_TRUE(server->Ready());
        CopyIn("image.raw", name);
        // SIGTERM right after the copy: the unmount must leave it all in
        // the container.
        Stop(*server);
        EXPECT_TRUE(OpensslDecryptedDisk(container) == image);
    }
}

// With the first header copy gone, magic included, the server reads the
// second, says so, and the driver finds its magic there: writes go through.
TEST_F(NbdExportTest, AContainerWhoseFirstHeaderCopyIsGoneIsServedFromTheSecond)
{
    REQUIRE_PROGRAM("openssl");
    const UnlockedContainer container = Make("disk.img", 1 << 20);
    Bytes file = ReadHostFile(container.path);
    std::fill(file.begin(), file.begin() + 512, 0);
    WriteHostFile(container.path, file);
    const Bytes image = RandomBytes(1 << 20, 12);
    WriteHostFile(directory / "image.raw", image);
    auto server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    CopyIn("image.raw", "disk.img");
    Stop(*server);
    EXPECT_NE(server->Errors().find("second copy is used"), std::string::npos) << server->Errors();
    EXPECT_TRUE(OpensslDecryptedDisk(container) == image);
}

// fio keeps 32 requests in flight on one connection, which the server runs
// at once over its lanes and the disk's slots; every block must read back
// as written, during the run and after a restart.
TEST_F(NbdExportTest, ThirtyTwoRequestsInFlightOnOneConnectionKeepEveryBlockAsWritten)
{
    REQUIRE_PROGRAM("fio");
    Make("disk.img", 16 << 20, "aes256");
    // Both runs must share the options that choose offsets and block sizes, above all the seed:
    // the verify-only run writes nothing and works out from them where the blocks of the first run
    // lie.
    auto fio = [&](const std::string& mode) {
        return RunProgram({"fio", "--name=inflight", "--ioengine=nbd", "--uri=" + Uri("disk.img"), "--rw=randwrite",
                           "--bsrange=4k-64k", "--iodepth=32", "--size=16M", "--verify=crc32c", "--verify_fatal=1",
                           "--randseed=7", mode});
    };
    auto server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    const ProgramResult written = fio("--do_verify=1");
    EXPECT_EQ(written.exitStatus, 0) << written.output << written.messages;
    // fio's own account: its queue was 32 deep for most of the run.
    std::smatch depth;
    // A line with "32=93.5%" gives 93.5 in depth[1]. The match holds iterators into
    // written.output, which must stay alive and unchanged while depth is used.
    ASSERT_TRUE(std::regex_search(written.output, depth, std::regex(R"(IO depths.* 32=([0-9.]+)%)"))) << written.output;
    EXPECT_GT(std::stod(depth[1]), 50.0) << written.output;
    Stop(*server);

    server = Serve({"disk.img"});
    ASSERT_TRUE(server->Ready());
    const ProgramResult verified = fio("--verify_only");
    EXPECT_EQ(verified.exitStatus, 0) << verified.output << verified.messages;
    EXPECT_EQ(verified.output.find("verify:"), std::string::npos) << verified.output;
    Stop(*server);
}

TEST_F(NbdExportTest, RefusalsAreNamedWithTheirExitStatus)
{
    Make("disk.img", 64 << 10, "aes256");
    const ImageBytes unsignedImage = UnsignedClientImage();
    WriteHostFile(directory / "unsigned.exe", Bytes(unsignedImage.begin(), unsignedImage.end()));
    // One encrypted disk and ten plain ones, with a wrong passphrase: the
    // count is refused before any container is unlocked.
    std::vector<std::string> eleven = {PathOf("disk.img")};
    for (int i = 0; i < 10; ++i) {
        const std::string name = "plain" + std::to_string(i) + ".img";
        Make(name, 64 << 10, "none");
        eleven.push_back(PathOf(name));
    }
    ::setenv("KORVANE_TEST_WRONG", "not the passphrase", 1);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const std::vector<std::string> socket = {"--socket", Socket()};
    std::vector<std::string> tooMany = eleven;
    tooMany.insert(tooMany.end(), socket.begin(), socket.end());
    tooMany.insert(tooMany.end(), {"--passphrase-env", "KORVANE_TEST_WRONG"});
    // The status tells scripts which check stopped the server, the message tells the user. The
    // missing container is given without any passphrase option, so its absence has to be reported
    // without one.
    const Case cases[] = {
        {"wrong passphrase",
         {PathOf("disk.img"), "--socket", Socket(), "--passphrase-env", "KORVANE_TEST_WRONG"},
         ExitWrongKey,
         "wrong passphrase"},
        {"missing container", {PathOf("absent.img"), "--socket", Socket()}, ExitMissingFile, "absent.img"},
        {"unsigned client",
         {PathOf("disk.img"), "--socket", Socket(), "--passphrase-env", PassphraseVariable, "--client-image",
          PathOf("unsigned.exe")},
         ExitSlotRefused,
         "refused the client process"},
        {"eleven disks for ten slots", tooMany, ExitRefused, "11 containers given"},
    };
    for (const Case& c : cases) {
        // The server lives for one row, so it is gone before the next row uses the same socket
        // path.
        ServeProcess server(c.arguments);
        EXPECT_FALSE(server.Ready()) << c.what;
        // Wait, not Stop: a refused server has to end by itself. EXPECT lets the remaining rows
        // run after a failure.
        EXPECT_EQ(server.Wait(), c.status) << c.what << ": " << server.Errors();
        EXPECT_NE(server.Errors().find(c.message), std::string::npos) << c.what << ": " << server.Errors();
    }
    ::unsetenv("KORVANE_TEST_WRONG");
}

TEST_F(NbdExportTest, TheDemoLeavesAContainerAndKorvaneAlonePrintsItsUsageAndWritesNothing)
{
    REQUIRE_PROGRAM("mke2fs");
    REQUIRE_PROGRAM("e2fsck");
    REQUIRE_PROGRAM("debugfs");
    const ProgramResult alone = RunProgram(
        {"sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", directory.Path().string(), KORVANE_COMMAND});
    EXPECT_EQ(alone.exitStatus, ExitRefused);
    EXPECT_NE(alone.messages.find("usage: korvane <command>"), std::string::npos) << alone.messages;
    EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
    const ProgramResult demo = RunProgram(
        {"sh", "-c", "cd \"$1\" && exec \"$2\" demo", "sh", directory.Path().string(), KORVANE_COMMAND});
    ASSERT_EQ(demo.exitStatus, ExitSuccess) << demo.output << demo.messages;
    const std::string container = PathOf("korvane-demo/demo.img");
    EXPECT_NE(demo.output.find("The container is " + container), std::string::npos) << demo.output;
    const ProgramResult info = Korvane({"info", container, "--key-file", PathOf("korvane-demo/demo.key")});
    EXPECT_EQ(info.exitStatus, ExitSuccess) << info.messages;
}

TEST_F(NbdExportTest, StatusListsARunningServerUntilItStops)
{
    REQUIRE_PROGRAM("python3");
    Make("listed.img", 64 << 10, "aes256");
    // The exports of this container that korvane status --json lists, as
    // python's json module reads them: state, URI and read-only flag.
    auto listed = [&] {
        const ProgramResult status = Korvane({"status", "--json"});
        EXPECT_EQ(status.exitStatus, ExitSuccess) << status.messages;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // python opens it. A second call overwrites the first one's file.
        std::ofstream(directory / "status.json") << status.output;
        // The container's path goes in as an argument, not as script text, so it needs no quoting
        // for python. A false flag is printed as "False", which is how the expectation below
        // spells it.
        return RunProgram({"python3", "-c",
                           "import json, sys\n"
                           "for s in json.load(open(sys.argv[1]))['served']:\n"
                           "    if s['container'] == sys.argv[2]: print(s['state'], s['uri'], s['read_only'])\n",
                           PathOf("status.json"), PathOf("listed.img")})
            .output;
    };
    auto server = Serve({"listed.img"});
    ASSERT_TRUE(server->Ready());
    EXPECT_EQ(listed(), "serving " + Uri("listed.img") + " False\n");
    const ProgramResult text = Korvane({"status"});
    EXPECT_NE(text.output.find("serving " + PathOf("listed.img") + " at " + Uri("listed.img")), std::string::npos)
        << text.output;
    Stop(*server);
    EXPECT_EQ(listed(), "");
}

} // namespace
} // namespace test

// korvane serve in scripts: --run with real NBD clients in the command,
// its exit status passed on, and --background returning only once nbdinfo
// can connect, with a PID file that stops the server.
#include "client/command/command.h"
#include "tests/container/container_fixture.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace test {
namespace {

class ServeScriptTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        REQUIRE_PROGRAM("nbdinfo");
        REQUIRE_PROGRAM("nbdcopy");
    }

    ProgramResult Serve(const std::vector<std::string>& options) const
    {
        std::vector<std::string> arguments = {"serve", PathOf("disk.img"), "--passphrase-env", PassphraseVariable};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Korvane(arguments);
    }

    std::string Text(const std::string& name) const
    {
        std::ifstream in(PathOf(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The deciphered disk, read offline; this also needs the container free.
    Bytes Disk() const
    {
        const ProgramResult exported = Korvane({"export", PathOf("disk.img"), PathOf("disk.raw"), "--force", "-q",
                                                "--passphrase-env", PassphraseVariable});
        EXPECT_EQ(exported.exitStatus, 0) << exported.messages;
        return ReadHostFile(PathOf("disk.raw"));
    }
};

TEST_F(ServeScriptTest, RunHandsTheCommandTheExportAndEndsWithItsStatus)
{
    Make("disk.img", 4 << 20);
    const Bytes data = RandomBytes(4 << 20, 7);
    WriteHostFile(directory / "data.bin", data);
    // No socket given: one of its own, in a folder only this user enters.
    const ProgramResult copied = Serve(
        {"--run", "nbdcopy '" + PathOf("data.bin") + "' \"$uri\" && nbdinfo --size \"$uri\" > '" + PathOf("size") +
                      "' && stat -c %a \"$(dirname \"$unixsocket\")\" > '" + PathOf("mode") + "' && exit 3"});
    EXPECT_EQ(copied.exitStatus, 3) << copied.messages;
    EXPECT_EQ(copied.output, "");
    EXPECT_EQ(Text("size"), "4194304\n");
    EXPECT_EQ(Text("mode"), "700\n");
    EXPECT_TRUE(Disk() == data) << "what nbdcopy wrote through $uri is not in the container";

    const struct {
        std::string command;
        int status;
    } cases[] = {
        {"nbdinfo --is read-only \"$uri\"", 2}, // nbdinfo's own "no"
        {"test \"$unixsocket\" = '" + PathOf("given.sock") + "' && nbdinfo --size \"$uri\" >/dev/null", 0},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        const ProgramResult ran = Serve({"--socket", PathOf("given.sock"), "--run", c.command});
        EXPECT_EQ(ran.exitStatus, c.status) << c.command << ": " << ran.messages;
    }
}

TEST_F(ServeScriptTest, BackgroundReturnsOnceClientsCanConnectAndThePidFileStopsIt)
{
    Make("disk.img", 2 << 20);
    const std::string socket = PathOf("disk.sock");
    const ProgramResult started = Serve({"--socket", socket, "--background"});
    ASSERT_EQ(started.exitStatus, 0) << started.messages;
    const std::string uri = "nbd+unix:///disk.img?socket=" + socket;
    EXPECT_NE(started.output.find(uri), std::string::npos) << started.output;
    EXPECT_NE(started.output.find("pid file " + socket + ".pid"), std::string::npos) << started.output;

    // At once, with no waiting: the export accepts connections already.
    const ProgramResult size = RunProgram({"nbdinfo", "--size", uri});
    EXPECT_EQ(size.output, "2097152\n") << size.messages;
    // The container stays held by the server after korvane has returned.
    const ProgramResult held = Korvane(
        {"export", PathOf("disk.img"), PathOf("x.raw"), "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(held.exitStatus, ExitInUse) << held.messages;

    pid_t pid = 0;
    std::ifstream(socket + ".pid") >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    for (int waited = 0; waited < 500 && ::kill(pid, 0) == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(::kill(pid, 0), 0) << "the server outlived SIGTERM";
    EXPECT_EQ(Disk().size(), 2u << 20) << "the container is free again once the server has stopped";
}

} // namespace
} // namespace test

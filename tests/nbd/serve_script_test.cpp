// korvane serve in scripts: --run with real NBD clients in the command,
// its exit status passed on, and --background returning only once nbdinfo
// can connect, with a PID file that stops the server and goes with it, and
// that server shown as stopping for as long as it takes.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/raw_nbd_client.h"
#include "tests/nbd/serve_process.h"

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
    // A socket named from the folder the server starts in is told by its
    // whole path, which reaches it from anywhere.
    const std::string socket = PathOf("disk.sock");
    const ProgramResult started = RunProgram({"sh", "-c",
                                              "cd \"$0\" && exec \"$1\" serve disk.img --socket disk.sock "
                                              "--background --passphrase-env " +
                                                  std::string(PassphraseVariable),
                                              directory.Path().string(), KORVANE_COMMAND});
    ASSERT_EQ(started.exitStatus, 0) << started.messages;
    const std::string uri = "nbd+unix:///disk.img?socket=" + socket;
    EXPECT_NE(started.output.find(uri), std::string::npos) << started.output;
    EXPECT_NE(started.output.find("pid file " + socket + ".pid"), std::string::npos) << started.output;
    const ProgramResult status = Korvane({"status"});
    EXPECT_NE(status.output.find("serving " + PathOf("disk.img") + " at " + uri), std::string::npos) << status.output;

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
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the server left its socket";
    EXPECT_FALSE(std::filesystem::exists(socket + ".pid")) << "the server left its pid file";
}

TEST_F(ServeScriptTest, AServerAskedToStopShowsAsStoppingForAsLongAsItHoldsTheContainer)
{
    Make("disk.img", 64 << 20);
    const std::string socket = PathOf("disk.sock");
    ASSERT_EQ(Serve({"--socket", socket, "--background"}).exitStatus, 0);
    pid_t pid = 0;
    std::ifstream(socket + ".pid") >> pid;
    ASSERT_GT(pid, 0);
    // A client that reads no reply keeps the server from ending: it waits
    // for the request it cannot answer.
    std::optional<RawNbdClient> stuck = RawNbdClient::Connect(socket);
    ASSERT_TRUE(stuck);
    ASSERT_TRUE(stuck->SendRead(0, 32 << 20));
    ASSERT_TRUE(stuck->AwaitReply());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ProgramResult status;
    for (int tries = 0; tries < 500 && status.output.find("stopping") == std::string::npos; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = Korvane({"status"});
    }
    EXPECT_NE(status.output.find("stopping " + PathOf("disk.img")), std::string::npos) << status.output;
    EXPECT_NE(Korvane({"status", "--json"}).output.find("\"stopping\""), std::string::npos);
    const ProgramResult second = Serve({"--socket", PathOf("other.sock"), "--run", "true"});
    EXPECT_EQ(second.exitStatus, ExitInUse) << second.messages;
    EXPECT_NE(second.messages.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << second.messages;
    EXPECT_NE(second.messages.find("that server is stopping"), std::string::npos) << second.messages;

    // Once the client has gone, the server stops every disk (and removes
    // its pid file), then ends.
    stuck.reset();
    for (int waited = 0; waited < 500 && std::filesystem::exists(socket + ".pid"); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(std::filesystem::exists(socket + ".pid"));
    const bool ended = StopBackgroundServer(pid);
    EXPECT_TRUE(ended || SanitizedServer);
    EXPECT_EQ(Korvane({"status"}).output.find(PathOf("disk.img")), std::string::npos);
}

} // namespace
} // namespace test

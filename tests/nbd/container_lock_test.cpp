// One writer or many readers per container: while korvane serve holds a
// container, the other commands are refused with the holder's name and
// process, and get it back once the server has stopped.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/serve_process.h"

#include <memory>

namespace test {
namespace {

// Holds a container with a running korvane serve and starts other commands on the same file to see
// which are let in and what the refused ones report. The tests with a rival command first wait for
// Ready(), since the lock is sure to be held only once the server serves. Commands run to their
// end and hand back a ProgramResult, and Refusal brings a serve that should fail into the same
// form, so all can be checked alike.
class ContainerLockTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        Make("disk.img", 64 << 10);
        // The raw image's 4096 bytes fit in the 65536-byte disk, so size cannot be what stops an
        // import.
        WriteHostFile(directory / "raw.img", RandomBytes(4096, 5));
    }

    // A rival server needs another socket name, or it could fail over the socket instead of the
    // container.
    std::unique_ptr<ServeProcess> Serve(const std::vector<std::string>& extra, const std::string& socket = "nbd.sock")
    {
        std::vector<std::string> arguments = {PathOf("disk.img"), "--socket", PathOf(socket), "--passphrase-env",
                                              PassphraseVariable};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<ServeProcess>(arguments);
    }

    ProgramResult Export()
    {
        // An output left by an earlier export must not decide how this one ends; removing a
        // missing file is no error.
        std::filesystem::remove(directory / "out.img");
        return Korvane({"export", PathOf("disk.img"), PathOf("out.img"), "--passphrase-env", PassphraseVariable});
    }

    // The exit status of a serve that is expected to be refused; one that
    // serves after all is stopped, and its status is then that of a stop.
    static ProgramResult Refusal(ServeProcess& server)
    {
        EXPECT_FALSE(server.Ready()) << "served although refused";
        // Wait() on a server that goes on serving would block the test, so that one is stopped
        // instead.
        const int status = server.Ready() ? server.Stop() : server.Wait();
        return ProgramResult{status, "", server.Errors()};
    }

    ProgramResult Import()
    {
        return Korvane({"import", PathOf("raw.img"), PathOf("disk.img"), "--passphrase-env", PassphraseVariable});
    }
};

TEST_F(ContainerLockTest, AReadWriteServeShutsOutEveryOtherUserUntilItStops)
{
    auto server = Serve({});
    ASSERT_TRUE(server->Ready()) << server->Errors();
    // The pid is that of the korvane process the test started, not of its nbdkit child.
    const std::string holder = "korvane serve (pid " + std::to_string(server->Pid()) + ") writes to it";
    struct Case {
        const char* what;
        ProgramResult result;
    };
    // The commands run in order while the array is filled, with the server still up. Refusal
    // returns only after its serve has ended, so the last two can use the same socket name.
    const Case refused[] = {
        {"export", Export()},
        {"import", Import()},
        {"info with a secret", Korvane({"info", PathOf("disk.img"), "--passphrase-env", PassphraseVariable})},
        {"create --force",
         Korvane({"create", PathOf("disk.img"), "--size", "64K", "--force", "--passphrase-env", PassphraseVariable})},
        {"a read-only serve", Refusal(*Serve({"--read-only"}, "second.sock"))},
        {"a second serve", Refusal(*Serve({}, "second.sock"))},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(c.result.exitStatus, ExitInUse) << c.what << ": " << c.result.messages;
        // The holder's text is checked besides the status, so each message must name this very
        // server and say that it writes.
        EXPECT_NE(c.result.messages.find(holder), std::string::npos) << c.what << ": " << c.result.messages;
    }
    // The header alone needs no lock.
    EXPECT_EQ(Korvane({"info", PathOf("disk.img")}).exitStatus, ExitSuccess);

    EXPECT_EQ(server->Stop(), ExitSuccess) << server->Errors();
    // The same export that was refused above now succeeds, which leaves the lock as the only
    // cause.
    const ProgramResult after = Export();
    EXPECT_EQ(after.exitStatus, ExitSuccess) << after.messages;
}

TEST_F(ContainerLockTest, ReadersShareAContainerAndKeepWritersOut)
{
    auto server = Serve({"--read-only"});
    ASSERT_TRUE(server->Ready()) << server->Errors();
    const ProgramResult reader = Export();
    EXPECT_EQ(reader.exitStatus, ExitSuccess) << reader.messages;
    // Without --read-only this serve asks to write, so one reader is enough to keep it out.
    const ProgramResult writer = Refusal(*Serve({}, "second.sock"));
    EXPECT_EQ(writer.exitStatus, ExitInUse) << writer.messages;
    const ProgramResult import = Import();
    EXPECT_EQ(import.exitStatus, ExitInUse) << import.messages;
    EXPECT_NE(import.messages.find("korvane serve (pid " + std::to_string(server->Pid()) + ") reads it"),
              std::string::npos)
        << import.messages;
}

TEST_F(ContainerLockTest, OneServeNamingAContainerTwiceIsRefused)
{
    // A hard link gives one file a second path, so comparing the paths as text would catch
    // disk.img but miss same.img.
    std::filesystem::create_hard_link(directory / "disk.img", directory / "same.img");
    for (const char* second : {"disk.img", "same.img"}) {
        ServeProcess server({PathOf("disk.img"), PathOf(second), "--socket", PathOf("nbd.sock"), "--passphrase-env",
                             PassphraseVariable});
        const ProgramResult refused = Refusal(server);
        // The clash lies within one command line and no other process holds the container, so the
        // status is ExitRefused and not ExitInUse.
        EXPECT_EQ(refused.exitStatus, ExitRefused) << second << ": " << refused.messages;
        EXPECT_NE(refused.messages.find("are the same container"), std::string::npos) << refused.messages;
    }
}

} // namespace
} // namespace test

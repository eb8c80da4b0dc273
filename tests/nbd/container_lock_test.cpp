// One writer or many readers per container: while korvane serve holds a
// container, the other commands are refused with the holder's name and
// process, and get it back once the server has stopped.
#include "client/command/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/serve_process.h"

#include <memory>

namespace test {
namespace {

class ContainerLockTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        Make("disk.img", 64 << 10);
        WriteHostFile(directory / "raw.img", RandomBytes(4096, 5));
    }

    std::unique_ptr<ServeProcess> Serve(const std::vector<std::string>& extra, const std::string& socket = "nbd.sock")
    {
        std::vector<std::string> arguments = {PathOf("disk.img"), "--socket", PathOf(socket), "--passphrase-env",
                                              PassphraseVariable};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<ServeProcess>(arguments);
    }

    ProgramResult Export()
    {
        std::filesystem::remove(directory / "out.img");
        return Korvane({"export", PathOf("disk.img"), PathOf("out.img"), "--passphrase-env", PassphraseVariable});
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
    const std::string holder = "korvane serve (pid " + std::to_string(server->Pid()) + ") writes to it";
    struct Case {
        const char* what;
        ProgramResult result;
    };
    auto second = Serve({}, "second.sock");
    const Case refused[] = {
        {"export", Export()},
        {"import", Import()},
        {"info with a secret", Korvane({"info", PathOf("disk.img"), "--passphrase-env", PassphraseVariable})},
        {"create --force", Korvane({"create", PathOf("disk.img"), "--size", "64K", "--force", "--passphrase-env",
                                    PassphraseVariable})},
        {"a second read-only serve", [&] {
             auto reader = Serve({"--read-only"}, "third.sock");
             EXPECT_FALSE(reader->Ready());
             return ProgramResult{reader->Wait(), "", reader->Errors()};
         }()},
        {"a second serve", ProgramResult{second->Wait(), "", second->Errors()}},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(c.result.exitStatus, ExitInUse) << c.what << ": " << c.result.messages;
        EXPECT_NE(c.result.messages.find(holder), std::string::npos) << c.what << ": " << c.result.messages;
    }
    // The header alone needs no lock.
    EXPECT_EQ(Korvane({"info", PathOf("disk.img")}).exitStatus, ExitSuccess);

    EXPECT_EQ(server->Stop(), ExitSuccess) << server->Errors();
    const ProgramResult after = Export();
    EXPECT_EQ(after.exitStatus, ExitSuccess) << after.messages;
}

TEST_F(ContainerLockTest, ReadersShareAContainerAndKeepWritersOut)
{
    auto server = Serve({"--read-only"});
    ASSERT_TRUE(server->Ready()) << server->Errors();
    const ProgramResult reader = Export();
    EXPECT_EQ(reader.exitStatus, ExitSuccess) << reader.messages;
    auto writer = Serve({}, "second.sock");
    EXPECT_FALSE(writer->Ready());
    EXPECT_EQ(writer->Wait(), ExitInUse) << writer->Errors();
    const ProgramResult import = Import();
    EXPECT_EQ(import.exitStatus, ExitInUse) << import.messages;
    EXPECT_NE(import.messages.find("korvane serve (pid " + std::to_string(server->Pid()) + ") reads it"),
              std::string::npos)
        << import.messages;
}

TEST_F(ContainerLockTest, OneServeNamingAContainerTwiceIsRefused)
{
    std::filesystem::create_hard_link(directory / "disk.img", directory / "same.img");
    for (const char* second : {"disk.img", "same.img"}) {
        ServeProcess server({PathOf("disk.img"), PathOf(second), "--socket", PathOf("nbd.sock"), "--passphrase-env",
                             PassphraseVariable});
        EXPECT_FALSE(server.Ready()) << second;
        EXPECT_EQ(server.Wait(), ExitRefused) << second << ": " << server.Errors();
        EXPECT_NE(server.Errors().find("are the same container"), std::string::npos) << server.Errors();
    }
}

} // namespace
} // namespace test

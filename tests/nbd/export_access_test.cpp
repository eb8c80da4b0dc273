// Who may reach an export: over TCP only a client holding the pre-shared
// key, through a Unix socket only its owner. Another user is played by
// nobody, so those cases need root.
#include "client/cli/command.h"
#include "client/container/run_folder.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/serve_process.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test {
namespace {

// A port nobody listens on now.
uint16_t FreePort()
{
    // The address starts zeroed, so the bind asks for port 0 and the kernel picks an unused one.
    // getsockname then writes that choice back into the same struct, and ntohs turns it into host
    // byte order.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

class ExportAccessTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        REQUIRE_PROGRAM("nbdinfo");
        // 1 << 20 is 1048576 bytes, the very number the TCP test expects nbdinfo to print.
        Make("disk.img", 1 << 20, "aes256");
    }

    // nbdinfo run by nobody, or nothing when this cannot be arranged.
    std::optional<ProgramResult> NbdinfoAsNobody(const std::string& uri)
    {
        // Changing the user takes root. An empty result means the attempt was never made, which
        // callers must keep apart from a run that failed.
        if (::geteuid() != 0 || !FindProgram("setpriv")) {
            return std::nullopt;
        }
        // Without --clear-groups the process would keep the supplementary groups of root and might
        // get in through one of them.
        return RunProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "nbdinfo", "--size", uri});
    }

    static std::string UriIn(const std::string& output)
    {
        const size_t at = output.find("nbds://");
        return at == std::string::npos ? "" : output.substr(at, output.find_first_of(" \n'", at) - at);
    }
};

TEST_F(ExportAccessTest, TcpExportTakesOnlyClientsWithThePreSharedKey)
{
    const uint16_t port = FreePort();
    // The test has not made keys.psk; the server creates it on this first start, and the stat
    // below looks at the result.
    ServeProcess server({PathOf("disk.img"), "--tcp", std::to_string(port), "--tls-psk", PathOf("keys.psk"),
                         "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    struct stat made {};
    ASSERT_EQ(::stat(PathOf("keys.psk").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    const std::string uri = UriIn(server.Output());
    ASSERT_FALSE(uri.empty()) << server.Output();
    EXPECT_NE(server.Output().find("qemu-img info --object tls-creds-psk"), std::string::npos) << server.Output();

    const ProgramResult keyed = RunProgram({"nbdinfo", "--size", uri});
    EXPECT_EQ(keyed.exitStatus, 0) << keyed.messages;
    EXPECT_EQ(keyed.output, "1048576\n");

    const std::string plain = "nbd://127.0.0.1:" + std::to_string(port) + "/disk.img";
    EXPECT_NE(RunProgram({"nbdinfo", "--size", plain}).exitStatus, 0) << "a client without TLS was served";
    std::ofstream(PathOf("other.psk")) << "korvane:00112233445566778899aabbccddeeff\n";
    ::chmod(PathOf("other.psk").c_str(), 0600);
    // Everything from the question mark on is replaced, so the address and export name stay as the
    // server printed them and the client merely reads its key from another file.
    const std::string otherKey = uri.substr(0, uri.find("?")) + "?tls-psk-file=" + PathOf("other.psk");
    EXPECT_NE(RunProgram({"nbdinfo", "--size", otherKey}).exitStatus, 0) << "a client with another key was served";
    // Without root or setpriv this one check is left out, and the rest of the test still counts.
    if (const auto stranger = NbdinfoAsNobody(plain)) {
        EXPECT_NE(stranger->exitStatus, 0) << "another user was served: " << stranger->output;
    }
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();

    // The same file serves again, with the same key.
    ServeProcess again({PathOf("disk.img"), "--tcp", std::to_string(port), "--tls-psk", PathOf("keys.psk"),
                        "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(again.Ready()) << again.Output() << again.Errors();
    EXPECT_EQ(RunProgram({"nbdinfo", "--size", uri}).exitStatus, 0);
    EXPECT_EQ(again.Stop(), ExitSuccess) << again.Errors();
}

// A server that outlives the command removes its key copy itself; one that
// never started must not leave the copy behind for it.
TEST_F(ExportAccessTest, ABackgroundServerThatCannotStartLeavesNoCopyOfItsKey)
{
    if (SanitizedServer) {
        // Its nbdkit, failing at once, can hang in a library's exit handler
        // there, and the command waits for it; the release tree runs this.
        GTEST_SKIP() << "nbdkit with a sanitizer's runtime preloaded may never end after a failed start";
    }
    // This socket holds the port for as long as the command runs, which is what makes nbdkit fail
    // to start. It may be closed only after Korvane has returned.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const ProgramResult served = Korvane({"serve", PathOf("disk.img"), "--tcp", port, "--tls-psk", PathOf("keys.psk"),
                                          "--background", "--passphrase-env", PassphraseVariable});
    ::close(taken);
    EXPECT_NE(served.exitStatus, ExitSuccess) << "nbdkit served on a port already taken";
    // The key file the user named stays after the failed start and serves as the reference text.
    // If it were empty, the key would never have been made and finding no copy would prove
    // nothing.
    std::ifstream made(PathOf("keys.psk"));
    const std::string keyLines((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(keyLines.empty()) << served.messages;
    size_t copies = 0;
    // With an error_code the iterator does not throw when the folder is absent but equals the end,
    // so the loop is skipped and the count stays 0, which is right: no folder, no copy.
    std::error_code none;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(RunFolder("tls"), none)) {
        if (entry.path().filename() == "keys.psk") {
            std::ifstream copy(entry.path());
            // The comparison is by content, so a keys.psk that holds some other key is not
            // counted. The bool adds 1 for a match and 0 otherwise.
            copies += std::string((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>()) == keyLines;
        }
    }
    EXPECT_EQ(copies, 0u) << "the key's copy is still in " << RunFolder("tls");
}

TEST_F(ExportAccessTest, ExportsOpenToOtherUsersAreRefused)
{
    // 32 hex digits make 16 bytes, just long enough to pass the length check, so the file mode
    // 0644 is the one thing wrong here.
    std::ofstream(PathOf("open.psk")) << "korvane:00112233445566778899aabbccddeeff\n";
    ::chmod(PathOf("open.psk").c_str(), 0644);
    // The mode set below is 0600, so this file gets past the permission check and fails on its
    // content.
    std::ofstream(PathOf("empty.psk")) << "no key here\n";
    ::chmod(PathOf("empty.psk").c_str(), 0600);
    std::filesystem::create_directories(directory / "open");
    ::chmod(PathOf("open").c_str(), 0755);
    // A folder others may write: the key file in it could be replaced.
    std::filesystem::create_directories(directory / "shared");
    // Both the key and the file's own mode are acceptable, which leaves the folder's mode 01777 as
    // the reason to refuse. The sticky bit does not make such a folder acceptable.
    std::ofstream(PathOf("shared/keys.psk")) << "korvane:00112233445566778899aabbccddeeff\n";
    ::chmod(PathOf("shared/keys.psk").c_str(), 0600);
    ::chmod(PathOf("shared").c_str(), 01777);
    std::ofstream(PathOf("short.psk")) << "korvane:00\n";
    ::chmod(PathOf("short.psk").c_str(), 0600);
    // Thirty hex digits are 15 bytes, one too few. The first line is valid, so the refusal shows
    // that the check goes on past it, and the message has to name the user of the bad line.
    std::ofstream(PathOf("second-short.psk"))
        << "korvane:00112233445566778899aabbccddeeff\nother:" << std::string(30, 'a') << "\n";
    ::chmod(PathOf("second-short.psk").c_str(), 0600);
    const std::string port = std::to_string(FreePort());
    // A case adds its arguments to the common ones; message is a piece of text that must appear
    // among the errors, and what labels a failure.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {"TCP without a key", {"--tcp", port}, "--tls-psk"},
        {"a key file others may read", {"--tcp", port, "--tls-psk", PathOf("open.psk")}, "chmod 600"},
        {"a key file without a key", {"--tcp", port, "--tls-psk", PathOf("empty.psk")}, "user:hex key"},
        {"a key file in a folder others may write",
         {"--tcp", port, "--tls-psk", PathOf("shared/keys.psk")},
         "chmod go-w"},
        {"a new key file in a folder others may write",
         {"--tcp", port, "--tls-psk", PathOf("shared/new.psk")},
         "chmod go-w"},
        {"a one-byte key", {"--tcp", port, "--tls-psk", PathOf("short.psk")}, "shorter than 16 bytes"},
        {"a 15-byte key on a second line",
         {"--tcp", port, "--tls-psk", PathOf("second-short.psk")},
         "shorter than 16 bytes (user other)"},
        {"a socket in a directory others can enter", {"--socket", PathOf("open/nbd.sock")}, "only you can enter"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {PathOf("disk.img"), "--passphrase-env", PassphraseVariable};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServeProcess server(arguments);
        EXPECT_FALSE(server.Ready()) << c.what;
        // The exit status and the message are both compared, so a server that ended for some other
        // reason does not pass as a refusal.
        EXPECT_EQ(server.Wait(), ExitRefused) << c.what << ": " << server.Errors();
        EXPECT_NE(server.Errors().find(c.message), std::string::npos) << c.what << ": " << server.Errors();
    }
    // The refusal has to come before the key is written: no new file may appear in the shared
    // folder.
    EXPECT_FALSE(std::filesystem::exists(PathOf("shared/new.psk")));
}

TEST_F(ExportAccessTest, AKeyFileReplacedWhileServingChangesNoKey)
{
    const uint16_t port = FreePort();
    // The key gets a folder of its own with mode 0700, because a folder open to others would be
    // refused before serving began.
    std::filesystem::create_directories(directory / "keys");
    ::chmod(PathOf("keys").c_str(), 0700);
    const std::string keys = PathOf("keys/keys.psk");
    ServeProcess server(
        {PathOf("disk.img"), "--tcp", std::to_string(port), "--tls-psk", keys, "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    const std::string uri = UriIn(server.Output());
    // The original key must be saved before the rename below replaces it; the client that is
    // expected to succeed reads it from this copy.
    std::filesystem::copy_file(keys, PathOf("kept.psk"));
    // Another key put in the file's place, as whoever could write its
    // folder would: the server goes on with the key it checked.
    std::ofstream(PathOf("keys/swap.psk")) << "korvane:ffeeddccbbaa99887766554433221100\n";
    ::chmod(PathOf("keys/swap.psk").c_str(), 0600);
    // rename puts the new file under the old path in one step, so that path now leads to a
    // different file from the one the server was started with.
    std::filesystem::rename(PathOf("keys/swap.psk"), keys);
    // nbdinfo reads the key file anew on each run, so it now offers the swapped key, which the
    // running server must not know.
    EXPECT_NE(RunProgram({"nbdinfo", "--size", uri}).exitStatus, 0) << "the swapped key was taken";
    const std::string kept = uri.substr(0, uri.find("?")) + "?tls-psk-file=" + PathOf("kept.psk");
    const ProgramResult keyed = RunProgram({"nbdinfo", "--size", kept});
    EXPECT_EQ(keyed.exitStatus, 0) << keyed.messages;

    // The copy nbdkit reads is nobody else's and goes with the server.
    std::ifstream children("/proc/" + std::to_string(server.Pid()) + "/task/" + std::to_string(server.Pid()) +
                           "/children");
    // The children file lists the process ids started by the server's main thread, and the first
    // is taken as nbdkit. If that is wrong, no --tls-psk argument turns up below and the ASSERT on
    // copy stops the test.
    pid_t nbdkit = -1;
    children >> nbdkit;
    std::ifstream commandLine("/proc/" + std::to_string(nbdkit) + "/cmdline");
    std::string argument, copy;
    // The kernel separates the arguments in cmdline with NUL bytes, hence the '\0' delimiter.
    while (std::getline(commandLine, argument, '\0')) {
        if (argument.rfind("--tls-psk=", 0) == 0) {
            // "--tls-psk=" is 10 characters long, so what follows is the path of the private copy.
            copy = argument.substr(10);
        }
    }
    ASSERT_FALSE(copy.empty());
    struct stat folder {};
    ASSERT_EQ(::stat(std::filesystem::path(copy).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
    // The path was read while nbdkit still ran, since its command line is gone by now. The whole
    // folder must have vanished, not just the key in it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(copy).parent_path()));
}

TEST_F(ExportAccessTest, AnotherUserCannotReachTheUnixSocket)
{
    ServeProcess server({PathOf("disk.img"), "--socket", PathOf("nbd.sock"), "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    const std::string uri = "nbd+unix:///disk.img?socket=" + PathOf("nbd.sock");
    // The owner gets through first, so a later failure of the stranger cannot be put down to a
    // server that does not answer.
    EXPECT_EQ(RunProgram({"nbdinfo", "--size", uri}).exitStatus, 0);
    // Even with the way through the directory open, the socket is the
    // owner's alone.
    ::chmod(directory.Path().c_str(), 0711);
    struct stat socket {};
    ASSERT_EQ(::stat(PathOf("nbd.sock").c_str(), &socket), 0);
    // The mask 077 covers the group and other bits; a mode of 0600 or 0700 gives 0 here.
    EXPECT_EQ(socket.st_mode & 077, 0u);
    // The result is only stored for now. GTEST_SKIP returns from the test, so the directory's mode
    // is put back and the server stopped before the result is judged.
    const auto stranger = NbdinfoAsNobody(uri);
    ::chmod(directory.Path().c_str(), 0700);
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
    if (!stranger) {
        GTEST_SKIP() << "connecting as another user needs root and setpriv";
    }
    EXPECT_NE(stranger->exitStatus, 0) << "another user was served";
    // The first letter is left out so that either capitalisation matches. The text also tells a
    // denied connection from one that failed for another reason.
    EXPECT_NE(stranger->messages.find("ermission denied"), std::string::npos) << stranger->messages;
}

} // namespace
} // namespace test

// What the container commands must not do: write over what they were not
// asked to, leave half-made files behind, or stall on bad input.
#include "client/cli/command.h"
#include "client/error/client_error.h"
#include "tests/container/container_fixture.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

// Runs the korvane command as a separate process against containers in a temporary directory and
// checks three things: the exit status, a piece of the message, and what the file system holds
// afterwards. Tests build argument lists by appending with With, run them through Korvane or the
// time-limited Promptly, and use Leftovers to find files that a failed run did not remove. Several
// tests are tables of cases that share paths, so a file left by one case would also disturb the
// next. FullDiskTest reuses the same helpers on a small mounted file system.
class ContainerSafetyTest : public ContainerTest {
protected:
    // The command under a time limit, so that a stall fails the test
    // instead of hanging it (timeout exits 124).
    ProgramResult Promptly(const std::vector<std::string>& arguments) const
    {
        // timeout passes on the command's own exit status when it ends within the 20 seconds, so
        // callers can compare exitStatus as they do with Korvane.
        std::vector<std::string> command = {"timeout", "20", KORVANE_COMMAND};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgram(command);
    }

    // Names in the directory that a failed command left, except `kept`.
    std::vector<std::string> Leftovers(const std::filesystem::path& folder, const std::set<std::string>& kept = {})
    {
        // Looks at bare names in this one folder and does not descend. Hidden names count too, so
        // a temporary file with a leading dot is reported.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (kept.count(entry.path().filename().string()) == 0) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::vector<std::string> Secret() const { return {"--passphrase-env", PassphraseVariable}; }
    std::vector<std::string> Cheap() const
    {
        // The same figures as TestCost. 64 KiB in one lane is above the floor of 8 KiB per lane,
        // so these values are accepted.
        return {"--kdf-time", "1", "--kdf-memory", "64K", "--kdf-parallelism", "1"};
    }
    // Takes `arguments` by value, so a caller's list stays as it was and can be extended anew for
    // each case.
    std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) const
    {
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
};

TEST_F(ContainerSafetyTest, ExportWritesOnlyWhereItIsAskedTo)
{
    const UnlockedContainer made = Make("disk.img", 64 << 10);
    Make("other.img", 64 << 10);
    // Both files are read before any command runs, so the comparisons after the loop show whether
    // a refused export touched a single byte.
    const Bytes disk = ReadHostFile(made.path);
    const Bytes other = ReadHostFile(directory / "other.img");
    // The link has another name but leads to the same file, so comparing path texts alone would
    // not recognise the container.
    std::filesystem::create_symlink(directory / "disk.img", directory / "link.img");
    struct Case {
        const char* what;
        std::string image;
        std::vector<std::string> extra;
        const char* message;
    };
    // The first two cases give --force and must still be refused, since force permits replacing
    // another file but not the container being read. The third leaves it out, so there the
    // existing file is the reason.
    const Case cases[] = {
        {"onto its own container", PathOf("disk.img"), {"--force"}, "is the container itself"},
        {"onto its own container through a link", PathOf("link.img"), {"--force"}, "is the container itself"},
        {"onto another container", PathOf("other.img"), {}, "exists already (give --force"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = Korvane(With(With({"export", PathOf("disk.img"), c.image}, Secret()), c.extra));
        EXPECT_EQ(result.exitStatus, ExitRefused) << c.what << ": " << result.messages;
        EXPECT_NE(result.messages.find(c.message), std::string::npos) << c.what << ": " << result.messages;
    }
    EXPECT_TRUE(ReadHostFile(made.path) == disk) << "the container changed";
    EXPECT_TRUE(ReadHostFile(directory / "other.img") == other) << "the other container changed";

    // With --force the file is replaced; the image is private.
    const Bytes plain = OpensslDecryptedDisk(made);
    const ProgramResult forced = Korvane(
        With({"export", PathOf("disk.img"), PathOf("other.img"), "--force"}, Secret()));
    ASSERT_EQ(forced.exitStatus, ExitSuccess) << forced.messages;
    EXPECT_TRUE(ReadHostFile(directory / "other.img") == plain);
    struct stat status {};
    ASSERT_EQ(::stat(PathOf("other.img").c_str(), &status), 0);
    // The mask 0077 keeps the permission bits of group and others: mode 0600 gives 0, while 0644
    // would give 0044 and fail.
    EXPECT_EQ(status.st_mode & 0077, 0u) << "a deciphered image is readable by others";

    // - is standard output, and standard input for import.
    const ProgramResult piped = RunProgram({"sh", "-c",
                                            std::string(KORVANE_COMMAND) + " export " + PathOf("disk.img") +
                                                " - --passphrase-env " + PassphraseVariable + " | cat > " +
                                                PathOf("piped.img")});
    // A pipeline's status is that of its last command, here cat. The byte comparison that follows
    // is therefore what shows that the export itself worked.
    ASSERT_EQ(piped.exitStatus, 0) << piped.messages;
    EXPECT_TRUE(ReadHostFile(directory / "piped.img") == plain);
    const Bytes fresh = RandomBytes(64 << 10, 9);
    WriteHostFile(directory / "fresh.img", fresh);
    // Here the import is the last command of the pipeline, so the status checked is its own. The
    // image is 64 KiB, exactly the size of the disk in the container.
    const ProgramResult fed = RunProgram({"sh", "-c",
                                          "cat " + PathOf("fresh.img") + " | " + KORVANE_COMMAND + " import - " +
                                              PathOf("disk.img") + " --passphrase-env " + PassphraseVariable});
    ASSERT_EQ(fed.exitStatus, 0) << fed.messages;
    EXPECT_TRUE(OpensslDecryptedDisk(made) == fresh);
    // The target does not exist, and a pipe cannot tell its length in advance. Without a size for
    // the new container the import is refused, and no file may remain.
    const ProgramResult unsized = RunProgram({"sh", "-c",
                                              "cat " + PathOf("fresh.img") + " | " + KORVANE_COMMAND + " import - " +
                                                  PathOf("new.img") + " --passphrase-env " + PassphraseVariable});
    EXPECT_EQ(unsized.exitStatus, ExitRefused) << unsized.messages;
    EXPECT_FALSE(std::filesystem::exists(directory / "new.img"));
}

TEST_F(ContainerSafetyTest, ARefusedCreateLeavesNoKeyFileSoTheRetryWorks)
{
    // Each refused run and the final retry use these same two paths, so a key file or container
    // left by one run would meet the next.
    const std::vector<std::string> create = {"create", PathOf("disk.img"), "--size",
                                             "64K",    "--new-key-file",   PathOf("disk.key")};
    struct Case {
        std::vector<std::string> costs;
        const char* message;
    };
    // Single values out of range come first: 1000 is no multiple of 1024, for example. In the last
    // two cases each value passes alone but the combination does not: 8 passes over 4G exceed the
    // limit on the product, and 4 lanes need 4 * 8 = 32 KiB where 16K is given.
    const Case refused[] = {
        {{"--kdf-memory", "4100G"}, "--kdf-memory takes whole KiB up to 4G"},
        {{"--kdf-memory", "1000"}, "--kdf-memory takes whole KiB"},
        {{"--kdf-time", "4294967295"}, "passes must be 1 to 32"},
        {{"--kdf-parallelism", "0"}, "lanes must be 1 to 16"},
        {{"--kdf-time", "8", "--kdf-memory", "4G"}, "passes times memory"},
        {{"--kdf-memory", "16K", "--kdf-parallelism", "4"}, "8 KiB per lane"},
    };
    for (const Case& c : refused) {
        const ProgramResult result = Korvane(With(create, c.costs));
        EXPECT_EQ(result.exitStatus, ExitRefused) << c.costs[1] << ": " << result.messages;
        EXPECT_NE(result.messages.find(c.message), std::string::npos) << result.messages;
        // No name is excepted, so the directory must be entirely empty, temporary files included.
        EXPECT_TRUE(Leftovers(directory.Path()).empty()) << c.costs[1] << " left files behind";
    }
    const ProgramResult retried = Korvane(With(create, Cheap()));
    ASSERT_EQ(retried.exitStatus, ExitSuccess) << retried.messages;
    // Unlocking with the new key file shows that the key file and the container belong together,
    // not merely that both were written.
    const ProgramResult unlocked = Korvane({"info", PathOf("disk.img"), "--key-file", PathOf("disk.key")});
    EXPECT_EQ(unlocked.exitStatus, ExitSuccess) << unlocked.messages;
}

TEST_F(ContainerSafetyTest, AnInterruptedCreateLeavesNothingThatLooksMade)
{
    // Stopped while it fills the disk, then interrupted as Ctrl-C would.
    const std::string folder = directory.Path().string();
    const pid_t child = ::fork();
    // The large size keeps the fill going long enough to be caught, and the cheap derivation gets
    // there quickly. If exec fails, _exit ends the child at once, without running the test
    // program's exit handlers a second time.
    if (child == 0) {
        ::execl(KORVANE_COMMAND, KORVANE_COMMAND, "create", (folder + "/disk.img").c_str(), "--size", "256M",
                "--new-key-file", (folder + "/disk.key").c_str(), "--kdf-time", "1", "--kdf-memory", "64K",
                "--kdf-parallelism", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool filling = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the child's open descriptors through /proc. The error code overloads are used because
    // the child may end or close a descriptor between two looks; a failed look gives an empty
    // listing or path, which matches nothing.
    while (!filling && std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ignored)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            // rfind at position 0 tests for a prefix. Matching the folder and not a file name
            // finds the new file whatever it is called while it is being made, and the added slash
            // keeps out folders whose names merely begin alike.
            filling = filling || target.rfind(folder + "/", 0) == 0;
        }
        if (!filling) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ::kill(child, SIGSTOP);
    // The child is stopped at this point, so it cannot finish between the check and the interrupt.
    // A SIGINT sent to a stopped process stays pending until SIGCONT lets it run again.
    ASSERT_TRUE(filling) << "the create never opened its new file";
    ::kill(child, SIGINT);
    ::kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Requires death by a signal. A create that had finished would have exited normally, and the
    // checks below would then prove nothing about interruption.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the create ended before the interrupt";
    EXPECT_FALSE(std::filesystem::exists(directory / "disk.img"));
    EXPECT_FALSE(std::filesystem::exists(directory / "disk.key"));
    // A leftover is tolerated here as long as info does not take it for a container.
    for (const std::string& name : Leftovers(directory.Path())) {
        EXPECT_EQ(Korvane({"info", PathOf(name)}).exitStatus, ExitMissingFile) << name << " looks like a container";
    }
}

// A small file system of its own, so that a disk runs out of space.
class FullDiskTest : public ContainerSafetyTest {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // which is why mounted_ records how far the setup came.
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        std::filesystem::create_directories(small());
        ASSERT_EQ(::mount("korvane-test", small().c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the mount is gone before
        // the temporary directory is. MNT_DETACH detaches it even while something still holds it
        // open.
        if (mounted_) {
            ::umount2(small().c_str(), MNT_DETACH);
        }
    }
    std::filesystem::path small() const { return directory / "small"; }
    bool mounted_ = false;
};

TEST_F(FullDiskTest, CreateAndImportThatRunOutOfSpaceLeaveNoFile)
{
    // The source image is 4 MiB and lies outside the 2 MiB tmpfs, so only what the command writes
    // can run out of space.
    WriteHostFile(directory / "raw.img", RandomBytes(4 << 20, 11));
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const std::string container = (small() / "disk.img").string();
    const std::string key = (small() / "disk.key").string();
    const Case cases[] = {
        {"create", With({"create", container, "--size", "4M", "--new-key-file", key}, Cheap())},
        {"import", With({"import", PathOf("raw.img"), container, "--new-key-file", key}, Cheap())},
    };
    for (const Case& c : cases) {
        const ProgramResult result = Korvane(c.arguments);
        // Running out of space is expected as ExitFailure, not as the ExitRefused that bad
        // arguments get.
        EXPECT_EQ(result.exitStatus, ExitFailure) << c.what << ": " << result.messages;
        EXPECT_NE(result.messages.find("No space left"), std::string::npos) << c.what << ": " << result.messages;
        EXPECT_TRUE(Leftovers(small()).empty()) << c.what << " left files behind";
    }
}

TEST_F(ContainerSafetyTest, BadInputIsRefusedPromptly)
{
    const UnlockedContainer made = Make("disk.img", 64 << 10);
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    // A header with valid digests that asks for 2^32-1 passes, in both copies.
    {
        // The header is changed as a structure and encoded again, so the digests match and only
        // the cost itself can be the reason for refusal. Starting the derivation instead would run
        // into the time limit.
        ContainerHeader costly = ReadContainerHeader(made.path);
        costly.slots[0].cost.time = UINT32_MAX;
        const ContainerHeader::Copy encoded = costly.EncodeCopy();
        Bytes changed = ReadHostFile(made.path);
        std::copy(encoded.begin(), encoded.end(), changed.begin());
        // An unchanged second copy would leave a usable header in the file.
        std::copy(encoded.begin(), encoded.end(), changed.begin() + ContainerHeader::SecondCopyOffset);
        WriteHostFile(directory / "costly.img", changed);
    }
    // 1048577 bytes, one more than the limit of 1 MiB.
    WriteHostFile(directory / "big.key", RandomBytes((1 << 20) + 1, 2));
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    // The FIFO has no writer, so a plain open for reading would block until the time limit. The
    // status follows the role of the file: a bad container gives ExitMissingFile, a bad key file
    // ExitRefused.
    const Case cases[] = {
        {"a FIFO as container", With({"info", PathOf("fifo")}, Secret()), ExitMissingFile, "not a regular file"},
        {"a FIFO as key file",
         {"create", PathOf("new.img"), "--size", "64K", "--key-file", PathOf("fifo")},
         ExitRefused,
         "not a regular file"},
        {"a costly header", With({"info", PathOf("costly.img")}, Secret()), ExitMissingFile,
         "beyond this program's limits"},
        {"a key file over 1 MiB",
         {"create", PathOf("new.img"), "--size", "64K", "--key-file", PathOf("big.key")},
         ExitRefused,
         "used whole or not at all"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = Promptly(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << c.what << ": " << result.messages;
        EXPECT_NE(result.messages.find(c.message), std::string::npos) << c.what << ": " << result.messages;
    }
    // Both refused creates name this path, so one check after the loop covers them.
    EXPECT_FALSE(std::filesystem::exists(directory / "new.img"));
}

} // namespace
} // namespace test

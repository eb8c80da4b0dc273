// korvane mount: the Linux kernel mounts ext4 on the driver's disk, and
// files written there are still there after the container was closed and
// opened again. Needs root, /dev/fuse and loop devices.
#include "client/cli/command.h"
#include "client/serving/mount_state.h"
#include "client/serving/mount_teardown.h"
#include "tests/container/container_fixture.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

// Returns the names of what is lacking, joined by commas, or an empty string when the tests can
// run. A plain user on a machine without loop devices gets "root, loop devices".
std::string MissingFacilities()
{
    std::string missing;
    auto lack = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
    if (::geteuid() != 0) {
        lack("root");
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        lack("/dev/fuse");
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        lack("loop devices");
    }
    for (const char* tool : {"nbdkit", "nbdfuse", "losetup", "mke2fs", "e2fsck"}) {
        if (!FindProgram(tool)) {
            lack(tool);
        }
    }
    return missing;
}

class KernelMountTest : public ContainerTest {
protected:
    void SetUp() override
    {
        const std::string missing = MissingFacilities();
        if (!missing.empty()) {
            // The skip returns from SetUp and the test body does not run. TearDown still does, but
            // mounted_ is false then, so it unmounts nothing.
            GTEST_SKIP() << "a kernel mount needs what this machine lacks: " << missing;
        }
        std::filesystem::create_directories(directory / "mnt");
    }

    void TearDown() override
    {
        // A failed test must not leave a mount behind.
        if (mounted_) {
            Korvane({"umount", PathOf("mnt")});
        }
    }

    // A failed ASSERT leaves this helper, not the test that called it. mounted_ is set only after
    // a successful exit, so a mount that was refused is not unmounted later.
    void Mount(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments = {"mount", PathOf("disk.img"), PathOf("mnt"), "--passphrase-env",
                                              PassphraseVariable};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProgramResult result = Korvane(arguments);
        ASSERT_EQ(result.exitStatus, ExitSuccess) << result.messages;
        mounted_ = true;
    }

    void Umount()
    {
        const ProgramResult result = Korvane({"umount", PathOf("mnt")});
        ASSERT_EQ(result.exitStatus, ExitSuccess) << result.messages;
        // Reached only when umount succeeded; after a failure the flag stays true and TearDown
        // tries once more.
        mounted_ = false;
    }

    // The state, nbdkit pid and directory of the one mount that korvane
    // status --json lists, as python's json module reads them.
    std::vector<std::string> StatusOfMount()
    {
        const ProgramResult status = Korvane({"status", "--json"});
        EXPECT_EQ(status.exitStatus, ExitSuccess) << status.messages;
        std::ofstream(directory / "status.json") << status.output;
        // The script prints four words for a mount: state, nbdkit pid, directory and the number of
        // missing parts. The directory is passed in resolved form because it is compared as text
        // with the one in the JSON. If no entry matches, nothing is printed and the result is
        // empty.
        const ProgramResult parsed = RunProgram(
            {"python3", "-c",
             "import json, sys\n"
             "mounts = [m for m in json.load(open(sys.argv[1]))['mounted'] if m['directory'] == sys.argv[2]]\n"
             "for m in mounts: print(m['state'], m['nbdkit_pid'], m['directory'], len(m['missing']))\n",
             PathOf("status.json"), std::filesystem::weakly_canonical(directory / "mnt").string()});
        EXPECT_EQ(parsed.exitStatus, 0) << parsed.messages << status.output;
        std::istringstream words(parsed.output);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
        return fields;
    }

    pid_t MountServer()
    {
        const std::vector<std::string> fields = StatusOfMount();
        // Anything but exactly four words means there is no single mount to read a pid from, and
        // -1 makes the caller's check for a positive pid fail.
        return fields.size() == 4 ? std::stoi(fields[1]) : -1;
    }

    // korvane umount, which must finish whatever state the mount is in.
    std::string UmountCleaning()
    {
        const ProgramResult result = Korvane({"umount", PathOf("mnt")});
        EXPECT_EQ(result.exitStatus, ExitSuccess) << result.output << result.messages;
        mounted_ = false;
        // Success also means the record is gone: a folder left here would still describe a mount
        // that no longer exists.
        EXPECT_FALSE(std::filesystem::exists(MountState::FolderFor(directory / "mnt")));
        return result.output;
    }

    // A fresh ext4 mount and its record as korvane umount will read it.
    MountState MountRecorded(const std::string& cipher)
    {
        Make("disk.img", 32 << 20, cipher);
        Mount({"--mkfs", "ext4"});
        std::optional<MountState> state = MountState::Load(directory / "mnt");
        EXPECT_TRUE(state);
        // This function returns a value, so it cannot use ASSERT. A missing record is reported
        // above and an empty state handed back, which spares the caller an access to an empty
        // optional.
        return state.value_or(MountState{});
    }

    // True while a mount on mnt may need cleaning up. Tests that call Korvane directly have to set
    // it themselves, as TearDown relies on it alone.
    bool mounted_ = false;
};

TEST_F(KernelMountTest, MkfsShowsItsOwnProgressUnlessQuiet)
{
    Make("disk.img", 32 << 20, "sm4");
    const std::vector<std::string> mount = {"mount", PathOf("disk.img"), PathOf("mnt"),     "--mkfs",
                                            "ext4",  "--passphrase-env", PassphraseVariable};
    // Calls the command directly and not through Mount, which would throw away the messages
    // examined here.
    const ProgramResult shown = Korvane(mount);
    ASSERT_EQ(shown.exitStatus, ExitSuccess) << shown.messages;
    mounted_ = true;
    EXPECT_NE(shown.messages.find("Creating filesystem with"), std::string::npos) << shown.messages;
    EXPECT_NE(shown.messages.find("Writing inode tables"), std::string::npos) << shown.messages;
    Umount();

    std::vector<std::string> quiet = mount;
    // The first run left an ext4 on the disk, so a second --mkfs would be refused without --force.
    quiet.insert(quiet.end(), {"--force", "-q"});
    const ProgramResult silent = Korvane(quiet);
    ASSERT_EQ(silent.exitStatus, ExitSuccess) << silent.messages;
    mounted_ = true;
    // Joining both streams checks in one go that neither standard output nor standard error got a
    // single character.
    EXPECT_EQ(silent.output + silent.messages, "");
    Umount();
}

TEST_F(KernelMountTest, FilesOnExt4SurviveClosingAndReopeningTheContainer)
{
    const UnlockedContainer container = Make("disk.img", 64 << 20, "aes256");
    Mount({"--mkfs", "ext4"});
    const Bytes big = RandomBytes(3 << 20, 9);
    WriteHostFile(directory / "mnt" / "big.bin", big);
    std::filesystem::create_directories(directory / "mnt" / "a" / "b");
    std::ofstream(directory / "mnt" / "a" / "b" / "small.txt") << "written through the driver\n";
    Umount();

    // Without --mkfs this time, so the files have to come from the container. The unmount in
    // between matters, as it ends the file system whose cached pages could otherwise answer the
    // reads.
    Mount();
    EXPECT_TRUE(ReadHostFile(directory / "mnt" / "big.bin") == big);
    std::string line;
    std::getline(std::ifstream(directory / "mnt" / "a" / "b" / "small.txt"), line);
    // getline drops the newline, so the expected text is one character shorter than what was
    // written.
    EXPECT_EQ(line, "written through the driver");
    Umount();

    // The closed container, read without the driver, holds a clean ext4.
    ASSERT_EQ(
        Korvane({"export", container.path, PathOf("plain.img"), "--passphrase-env", PassphraseVariable}).exitStatus,
        ExitSuccess);
    // -f checks the file system even if it is marked clean, and -n opens it read-only and answers
    // no to every repair. Exit status 0 therefore means that no errors were found, not that some
    // were mended.
    const ProgramResult checked = RunProgram({"e2fsck", "-f", "-n", PathOf("plain.img")});
    EXPECT_EQ(checked.exitStatus, 0) << checked.output;
}

TEST_F(KernelMountTest, ReadOnlyMountRefusesWritesAndUmountOfAStrangerIsNamed)
{
    Make("disk.img", 32 << 20, "sm4");
    // The disk must be formatted in a writable mount first, since the read-only mount below needs
    // a file system to show.
    Mount({"--mkfs", "ext4"});
    Umount();
    Mount({"--read-only"});
    std::ofstream attempt(directory / "mnt" / "new.txt");
    EXPECT_FALSE(attempt.is_open()) << "a read-only mount took a new file";
    Umount();

    // This is the parent of mnt, on which the test never mounted anything.
    const ProgramResult stranger = Korvane({"umount", directory.Path().string()});
    EXPECT_EQ(stranger.exitStatus, ExitMissingFile);
    EXPECT_NE(stranger.messages.find("not mounted by korvane"), std::string::npos) << stranger.messages;
}

TEST_F(KernelMountTest, TheMountsServerHoldsTheContainerAndMkfsSparesAFileSystemUnlessForced)
{
    Make("disk.img", 32 << 20);
    Mount({"--mkfs", "ext4"});
    {
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // closed before the unmount; an open file would keep the file system busy.
        std::ofstream(directory / "mnt" / "kept.txt") << "kept\n";
    }
    // korvane mount has ended; its server still holds the container.
    const ProgramResult exported = Korvane(
        {"export", PathOf("disk.img"), PathOf("out.img"), "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(exported.exitStatus, ExitInUse) << exported.messages;
    EXPECT_NE(exported.messages.find("korvane mount on " + PathOf("mnt") + " (pid "), std::string::npos)
        << exported.messages;
    std::filesystem::create_directories(directory / "other");
    const ProgramResult twice = Korvane(
        {"mount", PathOf("disk.img"), PathOf("other"), "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(twice.exitStatus, ExitInUse) << twice.messages;
    // Should the second mount succeed after all, it has to be undone here: mounted_ and TearDown
    // know only about mnt.
    if (twice.exitStatus == ExitSuccess) {
        Korvane({"umount", PathOf("other")});
    }
    Umount();
    // An export turned away because the container is in use must not leave an output file behind,
    // not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(directory / "out.img"));

    // No terminal to ask on: the file system stays.
    const ProgramResult again = Korvane(
        {"mount", PathOf("disk.img"), PathOf("mnt"), "--mkfs", "ext4", "--passphrase-env", PassphraseVariable});
    // --mkfs on a disk that already holds ext4 needs either an answer from a terminal or --force.
    // With neither, the command refuses, and the plain mount that follows shows the old file
    // intact.
    EXPECT_EQ(again.exitStatus, ExitRefused) << again.messages;
    EXPECT_NE(again.messages.find("holds a file system (ext4)"), std::string::npos) << again.messages;
    Mount();
    EXPECT_TRUE(std::filesystem::exists(directory / "mnt" / "kept.txt"));
    Umount();
    Mount({"--mkfs", "ext4", "--force"});
    EXPECT_FALSE(std::filesystem::exists(directory / "mnt" / "kept.txt"));
    Umount();
}

TEST_F(KernelMountTest, UmountFinishesTheJobAfterAPlainUmountOrACrashedServer)
{
    REQUIRE_PROGRAM("python3");
    Make("disk.img", 32 << 20, "aes256");
    Mount({"--mkfs", "ext4"});
    std::vector<std::string> status = StatusOfMount();
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[0], "mounted");
    EXPECT_EQ(status[3], "0");
    // The pid is noted while the mount is whole, so that the end of this very process can be
    // checked after the cleaning.
    const pid_t first = std::stoi(status[1]);
    std::ofstream(directory / "mnt" / "kept.txt") << "kept\n";

    // The user unmounts the file system by hand; the loop device goes with
    // it, and korvane umount stops what is left.
    ASSERT_EQ(RunProgram({"umount", PathOf("mnt")}).exitStatus, 0);
    status = StatusOfMount();
    ASSERT_EQ(status.size(), 4u);
    // The file system is gone but its NBD server still runs, and status has to report this half
    // state instead of dropping the mount from its list.
    EXPECT_EQ(status[0], "broken");
    std::string cleaned = UmountCleaning();
    EXPECT_NE(cleaned.find("unmounted already"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("cleaned: stopped the NBD server"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("closed"), std::string::npos) << cleaned;
    EXPECT_FALSE(ProcessAlive(first));

    // The mount's server crashes; korvane umount still takes it all down,
    // and the directory can be mounted again.
    Mount();
    // "kept\n" is five bytes, so the file outlived both the manual umount and the cleaning.
    EXPECT_EQ(ReadHostFile(directory / "mnt" / "kept.txt").size(), 5u);
    const pid_t crashed = MountServer();
    ASSERT_GT(crashed, 0);
    ::kill(crashed, SIGKILL);
    // kill only delivers the signal. Waiting until the process is gone makes sure that umount
    // meets a dead server and not one that is still dying.
    while (ProcessAlive(crashed)) {
        ::usleep(10000);
    }
    cleaned = UmountCleaning();
    EXPECT_NE(cleaned.find("had ended already"), std::string::npos) << cleaned;
    EXPECT_FALSE(IsMountPoint(directory / "mnt"));
    Mount();
    Umount();
}

TEST_F(KernelMountTest, UmountSignalsNoProcessThatMerelyHasTheRecordedPid)
{
    std::optional<MountState> state = MountRecorded("sm4");
    // The real identity is copied before the record is altered, because the test must stop that
    // server itself at the end.
    const ProcessIdentity server = state->server;
    ASSERT_GT(server.pid, 0);
    // A stranger now bears the server's pid, as after the pid was recycled.
    const pid_t stranger = SpawnDetached({"sleep", "60"}, directory / "sleep.log");
    // Only the pid changes; whatever else the record says about the server still describes the
    // real one. Umount must notice the mismatch and report the server as ended, leaving the
    // stranger alone.
    state->server.pid = stranger;
    ASSERT_TRUE(state->Save());
    const std::string cleaned = UmountCleaning();
    EXPECT_TRUE(ProcessAlive(stranger)) << "korvane umount signalled a process it did not start";
    ::kill(stranger, SIGKILL);
    // The real server, no longer recorded, is stopped by hand.
    ::kill(server.pid, SIGTERM);
    while (ProcessAlive(server.pid)) {
        ::usleep(10000);
    }
    EXPECT_NE(cleaned.find("had ended already"), std::string::npos) << cleaned;
}

TEST_F(KernelMountTest, UmountCleansUpAMountEndedBySigtermWhileFormatting)
{
    // At 256 MiB this disk is larger than those of the other tests here, so mke2fs has more to do
    // and the loop below has more time to catch it at work.
    Make("disk.img", 256 << 20, "aes256");
    // The command is started by fork and exec because its pid is needed while it is still running.
    const pid_t mount = ::fork();
    if (mount == 0) {
        int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::execl(KORVANE_COMMAND, KORVANE_COMMAND, "mount", PathOf("disk.img").c_str(), PathOf("mnt").c_str(), "--mkfs",
                "ext4", "--passphrase-env", PassphraseVariable, nullptr);
        ::_exit(127);
    }
    // SIGTERM once the record says the file system is being made.
    std::optional<MountState> state;
    // Reads the record every 10 ms, at most 3000 times, so it gives up after about 30 seconds. The
    // ASSERT after the loop tells that case from a record that reached the formatting step.
    for (int tries = 0; tries < 3000 && !(state && state->step == "formatting"); ++tries) {
        ::usleep(10000);
        state = MountState::Load(directory / "mnt");
    }
    ASSERT_TRUE(state && state->step == "formatting");
    ::kill(mount, SIGTERM);
    ::waitpid(mount, nullptr, 0);
    // Set by hand since Mount was not used; if the test stops early, TearDown then still clears
    // what the ended command left.
    mounted_ = true;
    const std::string cleaned = UmountCleaning();
    EXPECT_NE(cleaned.find("cleaned: stopped the NBD server"), std::string::npos) << cleaned;
    // state is the snapshot taken during formatting, so the identities of both processes are still
    // known although the record has been removed.
    EXPECT_FALSE(StillRunning(state->server));
    EXPECT_FALSE(StillRunning(state->fuse));
    // The interrupted mke2fs may have left enough of a file system to be
    // recognised, which only --force formats again.
    Mount({"--mkfs", "ext4", "--force"});
    Umount();
}

TEST_F(KernelMountTest, UmountDuringAMountWaitsForItAndLeavesNothingBehind)
{
    Make("disk.img", 16 << 20, "aes256");
    // Formats once up front, so the mounts in the loop need no --mkfs.
    Mount({"--mkfs", "ext4", "-q"});
    Umount();
    constexpr int Tries = 50;
    int waited = 0;
    // The delay before the umount runs from 0 to 108 ms in steps of 12: attempt 13 has remainder 3
    // and waits 36000 microseconds. Over 50 tries each of the ten delays comes up five times.
    for (int attempt = 0; attempt < Tries; ++attempt) {
        const pid_t mount = ::fork();
        if (mount == 0) {
            ::execl(KORVANE_COMMAND, KORVANE_COMMAND, "mount", PathOf("disk.img").c_str(), PathOf("mnt").c_str(), "-q",
                    "--passphrase-env", PassphraseVariable, nullptr);
            ::_exit(127);
        }
        // The umount lands in a different step of the mount each time.
        ::usleep(static_cast<useconds_t>(1000 * (attempt % 10) * 12));
        const ProgramResult umounted = Korvane({"umount", PathOf("mnt")});
        int status = 0;
        ::waitpid(mount, &status, 0);
        // Whatever moment the umount picks, the mount command itself must finish normally and
        // report success; being killed by a signal would fail WIFEXITED.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ExitSuccess) << "try " << attempt;
        if (umounted.exitStatus == ExitMissingFile) {
            // It came before the mount had begun: the mount stands, whole.
            EXPECT_EQ(StatusOfMount().front(), "mounted") << "try " << attempt;
            UmountCleaning();
        } else {
            ASSERT_EQ(umounted.exitStatus, ExitSuccess) << "try " << attempt << ": " << umounted.messages;
            // find yields npos when the umount did not have to wait, so the comparison adds 0 then
            // and 1 otherwise.
            waited += umounted.messages.find("waiting for korvane mount") != std::string::npos;
        }
        ASSERT_FALSE(IsMountPoint(directory / "mnt")) << "try " << attempt;
        ASSERT_FALSE(std::filesystem::exists(MountState::FolderFor(directory / "mnt"))) << "try " << attempt;
        // The lock file lies beside the record folder and not in it, so removing the folder does
        // not remove the lock and it needs a check of its own.
        ASSERT_FALSE(std::filesystem::exists(MountState::FolderFor(directory / "mnt").string() + ".lock"));
    }
    std::cout << waited << " of " << Tries << " umounts waited for their mount\n";
    // If no umount had met a mount in progress, the waiting would not have been exercised at all,
    // and the checks in the loop would say nothing about it.
    EXPECT_GT(waited, 0);
    // The container is free: nothing of any try still serves it.
    const ProgramResult exported = Korvane(
        {"export", PathOf("disk.img"), PathOf("out.img"), "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(exported.exitStatus, ExitSuccess) << exported.messages;
}

TEST_F(KernelMountTest, UmountStopsAServerStartedButNeverRecorded)
{
    std::optional<MountState> state = MountRecorded("aes256");
    // Kept aside before the record is emptied; it is the only way left for the test to ask about
    // the server afterwards.
    const ProcessIdentity server = state->server;
    ASSERT_GT(server.pid, 0);
    // As when mount was ended between starting nbdkit and recording it.
    state->server = {};
    ASSERT_TRUE(state->Save());
    const std::string cleaned = UmountCleaning();
    // The record names no server now, so umount must have found the running one by some other
    // means than the saved pid.
    EXPECT_NE(cleaned.find("cleaned: stopped the NBD server"), std::string::npos) << cleaned;
    EXPECT_FALSE(StillRunning(server));
}

} // namespace
} // namespace test

// korvane mount: the Linux kernel mounts ext4 on the driver's disk, and
// files written there are still there after the container was closed and
// opened again. Needs root, /dev/fuse and loop devices.
#include "client/command/command.h"
#include "tests/container/container_fixture.h"

#include <fstream>

#include <unistd.h>

namespace test {
namespace {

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
        mounted_ = false;
    }

    bool mounted_ = false;
};

TEST_F(KernelMountTest, FilesOnExt4SurviveClosingAndReopeningTheContainer)
{
    const UnlockedContainer container = Make("disk.img", 64 << 20, "aes256");
    Mount({"--mkfs", "ext4"});
    const Bytes big = RandomBytes(3 << 20, 9);
    WriteHostFile(directory / "mnt" / "big.bin", big);
    std::filesystem::create_directories(directory / "mnt" / "a" / "b");
    std::ofstream(directory / "mnt" / "a" / "b" / "small.txt") << "written through the driver\n";
    Umount();

    Mount();
    EXPECT_TRUE(ReadHostFile(directory / "mnt" / "big.bin") == big);
    std::string line;
    std::getline(std::ifstream(directory / "mnt" / "a" / "b" / "small.txt"), line);
    EXPECT_EQ(line, "written through the driver");
    Umount();

    // The closed container, read without the driver, holds a clean ext4.
    ASSERT_EQ(Korvane({"export", container.path, PathOf("plain.img"), "--passphrase-env", PassphraseVariable})
                  .exitStatus,
              ExitSuccess);
    const ProgramResult checked = RunProgram({"e2fsck", "-f", "-n", PathOf("plain.img")});
    EXPECT_EQ(checked.exitStatus, 0) << checked.output;
}

TEST_F(KernelMountTest, ReadOnlyMountRefusesWritesAndUmountOfAStrangerIsNamed)
{
    Make("disk.img", 32 << 20, "sm4");
    Mount({"--mkfs", "ext4"});
    Umount();
    Mount({"--read-only"});
    std::ofstream attempt(directory / "mnt" / "new.txt");
    EXPECT_FALSE(attempt.is_open()) << "a read-only mount took a new file";
    Umount();

    const ProgramResult stranger = Korvane({"umount", directory.Path().string()});
    EXPECT_EQ(stranger.exitStatus, ExitMissingFile);
    EXPECT_NE(stranger.messages.find("not mounted by korvane"), std::string::npos) << stranger.messages;
}

TEST_F(KernelMountTest, TheMountsServerHoldsTheContainerAndMkfsSparesAFileSystemUnlessForced)
{
    Make("disk.img", 32 << 20);
    Mount({"--mkfs", "ext4"});
    { std::ofstream(directory / "mnt" / "kept.txt") << "kept\n"; }
    // korvane mount has ended; its server still holds the container.
    const ProgramResult exported = Korvane({"export", PathOf("disk.img"), PathOf("out.img"), "--passphrase-env",
                                            PassphraseVariable});
    EXPECT_EQ(exported.exitStatus, ExitInUse) << exported.messages;
    EXPECT_NE(exported.messages.find("korvane mount on " + PathOf("mnt") + " (pid "), std::string::npos)
        << exported.messages;
    std::filesystem::create_directories(directory / "other");
    const ProgramResult twice = Korvane({"mount", PathOf("disk.img"), PathOf("other"), "--passphrase-env",
                                         PassphraseVariable});
    EXPECT_EQ(twice.exitStatus, ExitInUse) << twice.messages;
    if (twice.exitStatus == ExitSuccess) {
        Korvane({"umount", PathOf("other")});
    }
    Umount();
    EXPECT_FALSE(std::filesystem::exists(directory / "out.img"));

    // No terminal to ask on: the file system stays.
    const ProgramResult again = Korvane({"mount", PathOf("disk.img"), PathOf("mnt"), "--mkfs", "ext4",
                                         "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(again.exitStatus, ExitRefused) << again.messages;
    EXPECT_NE(again.messages.find("holds a file system (ext4)"), std::string::npos) << again.messages;
    Mount();
    EXPECT_TRUE(std::filesystem::exists(directory / "mnt" / "kept.txt"));
    Umount();
    Mount({"--mkfs", "ext4", "--force"});
    EXPECT_FALSE(std::filesystem::exists(directory / "mnt" / "kept.txt"));
    Umount();
}

} // namespace
} // namespace test

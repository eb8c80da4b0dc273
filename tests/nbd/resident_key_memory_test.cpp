// Where nbdkit holds a served disk's key, the pages stay in memory and out
// of core dumps: every place the key stands is in a mapping that
// /proc/PID/smaps flags "lo" (locked) and "dd" (not dumped). Read as root
// could, on every road the cipher can take on this processor.
#include "client/cli/command.h"
#include "client/export/cpu_feature_names.h"
#include "korvane_cipher.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/process_memory.h"
#include "tests/nbd/serve_process.h"
#include "tests/support/context_paths.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace test {
namespace {

bool HasFlag(const std::string& flags, const std::string& flag)
{
    std::istringstream words(flags);
    for (std::string word; words >> word;) {
        if (word == flag) {
            return true;
        }
    }
    return false;
}

class ResidentKeyMemoryTest : public ContainerTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "reading another process's memory needs root";
        }
        REQUIRE_PROGRAM("nbdkit");
        REQUIRE_PROGRAM("nbdcopy");
    }
};

TEST_F(ResidentKeyMemoryTest, TheCipherContextsPagesAreLockedAndLeftOutOfCoreDumps)
{
    constexpr unsigned Slots = 2;
    const UnlockedContainer container = Make("disk.img", 1 << 20, "aes256");
    const Bytes key(container.key.Data(), container.key.Data() + container.key.Size());
    const std::string socket = PathOf("nbd.sock");
    std::string ran;
    for (const ContextPath& path : ContextPathsOf(CipherTypeAes)) {
        SCOPED_TRACE("the " + path.name + " path");
        ran += (ran.empty() ? "" : ", ") + path.name;
        ::setenv(HiddenCpuFeaturesVariable, CpuFeatureNames(path.hidden).c_str(), 1);
        const ProgramResult served = Korvane({"serve", PathOf("disk.img"), "--socket", socket, "--background",
                                              "--slots-per-disk", std::to_string(Slots), "--passphrase-env",
                                              PassphraseVariable});
        ::unsetenv(HiddenCpuFeaturesVariable);
        ASSERT_EQ(served.exitStatus, ExitSuccess) << served.messages;
        pid_t nbdkit = -1;
        std::ifstream(socket + ".pid") >> nbdkit;
        ASSERT_GT(nbdkit, 0);
        const ProgramResult copied = RunProgram({"nbdcopy", "nbd+unix:///disk.img?socket=" + socket, PathOf("c.img")});
        EXPECT_EQ(copied.exitStatus, 0) << copied.messages;

        const MemoryScan scan = ScanProcessMemory(nbdkit, key);
        ASSERT_GT(scan.scanned, 0u);
        // Once per slot: the first round keys of its encryption schedule.
        EXPECT_EQ(scan.found, Slots);
        for (const uint64_t place : scan.places) {
            const std::string flags = MappingFlagsAt(nbdkit, place);
            EXPECT_TRUE(HasFlag(flags, "lo")) << "the key at 0x" << std::hex << place << " is pageable: " << flags;
            EXPECT_TRUE(HasFlag(flags, "dd")) << "the key at 0x" << std::hex << place << " would be dumped: " << flags;
        }
        StopBackgroundServer(nbdkit);
    }
    std::cout << "locked key pages checked on: " << ran << std::endl;
}

} // namespace
} // namespace test

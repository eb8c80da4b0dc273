// Where the secrets of a served container live: read out of the processes'
// memory as root could. The serve parent keeps neither the passphrase nor
// the key once nbdkit has it; nbdkit keeps the key only in the cipher
// contexts of the slots that mounted it.
#include "client/command/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/process_memory.h"
#include "tests/nbd/serve_process.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace test {
namespace {

// AddressSanitizer's runtime keeps a copy of the environment the process
// started with, out of the program's reach.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t SanitizerEnvironmentCopies = 1;
#else
constexpr size_t SanitizerEnvironmentCopies = 0;
#endif

class SecretMemoryTest : public ContainerTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "reading another process's memory needs root";
        }
        REQUIRE_PROGRAM("nbdkit");
        REQUIRE_PROGRAM("nbdinfo");
    }
};

TEST_F(SecretMemoryTest, KeyStaysOnlyInTheSlotsCipherContexts)
{
    constexpr unsigned Slots = 4;
    const UnlockedContainer container = Make("disk.img", 1 << 20, "aes256");
    const Bytes key(container.key.Data(), container.key.Data() + container.key.Size());
    const char* passphrase = std::getenv(PassphraseVariable);
    const Bytes phrase(passphrase, passphrase + std::strlen(passphrase));
    ServeProcess server({PathOf("disk.img"), "--socket", PathOf("nbd.sock"), "--slots-per-disk", std::to_string(Slots),
                         "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    const ProgramResult used = RunProgram(
        {"nbdcopy", "nbd+unix:///disk.img?socket=" + PathOf("nbd.sock"), PathOf("copy.img")});
    EXPECT_EQ(used.exitStatus, 0) << used.messages;

    const pid_t nbdkit = ChildOf(server.Pid());
    ASSERT_GT(nbdkit, 0);
    const MemoryScan parentKey = ScanProcessMemory(server.Pid(), key);
    const MemoryScan parentPhrase = ScanProcessMemory(server.Pid(), phrase);
    const MemoryScan pluginKey = ScanProcessMemory(nbdkit, key);
    const MemoryScan pluginPhrase = ScanProcessMemory(nbdkit, phrase);
    ASSERT_GT(parentKey.scanned, 0u);
    ASSERT_GT(pluginKey.scanned, 0u);
    EXPECT_EQ(parentKey.found, 0u);
    EXPECT_EQ(parentPhrase.found, SanitizerEnvironmentCopies);
    EXPECT_EQ(pluginPhrase.found, 0u);
    // AES keeps the key itself as the first round keys of its encryption
    // schedule: once per slot, and nowhere else.
    EXPECT_EQ(pluginKey.found, Slots);
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
}

} // namespace
} // namespace test

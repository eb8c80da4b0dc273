// Where the secrets of a served container live: read out of the processes'
// memory as root could. The serve parent keeps neither the passphrase nor
// the key once nbdkit has it; nbdkit keeps the key only in the cipher
// contexts of the slots that mounted it, on every road its cipher can take
// on this processor.
#include "client/cli/command.h"
#include "client/export/cpu_feature_names.h"
#include "korvane_cipher.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/process_memory.h"
#include "tests/nbd/serve_process.h"
#include "tests/support/context_paths.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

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
    struct Case {
        const char* cipher;
        ULONG type;
        // AES keeps the key itself as the first round keys of its
        // encryption schedule: once per slot, and nowhere else. The other
        // ciphers keep only what they derived from it.
        unsigned copies;
    };
    const char* passphrase = std::getenv(PassphraseVariable);
    const Bytes phrase(passphrase, passphrase + std::strlen(passphrase));
    for (const Case& row :
         {Case{"aes256", CipherTypeAes, Slots}, Case{"sm4", CipherTypeSm4, 0}, Case{"stream", CipherTypeStream, 0}}) {
        const UnlockedContainer container = Make(std::string(row.cipher) + ".img", 1 << 20, row.cipher);
        const Bytes key(container.key.Data(), container.key.Data() + container.key.Size());
        std::string ran;
        for (const ContextPath& path : ContextPathsOf(row.type)) {
            SCOPED_TRACE(std::string(row.cipher) + " on the " + path.name + " path");
            ran += (ran.empty() ? "" : ", ") + path.name;
            ::setenv(HiddenCpuFeaturesVariable, CpuFeatureNames(path.hidden).c_str(), 1);
            ServeProcess server({PathOf(std::string(row.cipher) + ".img"), "--socket", PathOf("nbd.sock"),
                                 "--slots-per-disk", std::to_string(Slots), "--passphrase-env", PassphraseVariable});
            ::unsetenv(HiddenCpuFeaturesVariable);
            ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
            // Read all of it, and write it back: both directions of the cipher.
            const std::string uri = "nbd+unix:///" + std::string(row.cipher) + ".img?socket=" + PathOf("nbd.sock");
            const ProgramResult read = RunProgram({"nbdcopy", uri, PathOf("copy.img")});
            EXPECT_EQ(read.exitStatus, 0) << read.messages;
            const ProgramResult written = RunProgram({"nbdcopy", PathOf("copy.img"), uri});
            EXPECT_EQ(written.exitStatus, 0) << written.messages;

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
            EXPECT_EQ(pluginKey.found, row.copies);
            EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
        }
        std::cout << "key scan of nbdkit with " << row.cipher << " ran on: " << ran << std::endl;
    }
}

} // namespace
} // namespace test

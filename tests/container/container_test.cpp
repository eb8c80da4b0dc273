// Containers: the key derivation against the argon2 command, the header's
// refusals, the offline conversion against openssl, and the commands'
// messages and exit statuses.
#include "client/cli/command.h"
#include "client/container/key_derivation.h"
#include "client/container/offline_conversion.h"
#include "client/error/client_error.h"
#include "korvane_interface.h"
#include "tests/container/container_fixture.h"

#include <cstring>

#include <fcntl.h>

namespace test {
namespace {

// Checks containers in two ways: by calling the container functions directly and comparing their
// results with argon2 and openssl, and by running the korvane command and comparing exit statuses
// and messages. Hex and Secret carry bytes between text and SecretBytes for the key derivation
// test. The other tests start from containers that the fixture makes, and damage, fill or read
// them back through files in its temporary directory.
std::string Hex(const SecretBytes& bytes)
{
    std::string text;
    // Two hex digits and the terminating NUL that snprintf writes.
    char digit[3];
    for (size_t i = 0; i < bytes.Size(); ++i) {
        std::snprintf(digit, sizeof digit, "%02x", bytes.Data()[i]);
        text += digit;
    }
    return text;
}

// Copies exactly the characters of `text`; no terminating NUL becomes part of the secret, which
// would change the derived key.
SecretBytes Secret(const std::string& text)
{
    SecretBytes secret(text.size());
    std::memcpy(secret.Data(), text.data(), text.size());
    return secret;
}

TEST(KeyDerivation, EqualsTheArgon2Command)
{
    REQUIRE_PROGRAM("argon2");
    // These fields must match the options given to argon2 below: -l 32, -t 2, -p 2, and -m 8,
    // since 2^8 = 256 KiB. Changing one side alone makes the keys differ.
    ContainerHeader header;
    header.keyLength = 32;
    header.kdfTime = 2;
    header.kdfMemoryKiB = 256;
    header.kdfParallelism = 2;
    // The command takes its salt as an argument, so this one is printable.
    const std::string salt = "0123456789abcdefghijklmnopqrstuv";
    // All 32 characters are copied, and memcpy does not check that they fit the header's salt.
    std::memcpy(header.salt.data(), salt.data(), salt.size());
    const SecretBytes key = DeriveKey(Secret("a passphrase"), header);

    // argon2 reads the password on standard input; -m is log2 of KiB.
    const std::filesystem::path input = std::filesystem::temp_directory_path() / "korvane-argon2-input";
    // Written without a newline, because argon2 would count it as part of the password.
    WriteHostFile(input, Bytes{'a', ' ', 'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 'e'});
    const ProgramResult result = RunProgram(
        {"sh", "-c", "argon2 " + salt + " -id -v 13 -t 2 -m 8 -p 2 -l 32 -r < " + input.string()});
    // Removed before the assertion, which returns from the test when it fails.
    std::filesystem::remove(input);
    ASSERT_EQ(result.exitStatus, 0) << result.messages;
    // With -r argon2 prints only the hex digits and a newline, so the newline is added to the
    // expected side.
    EXPECT_EQ(Hex(key) + "\n", result.output);
}

class ContainerFileTest : public ContainerTest {};

TEST_F(ContainerFileTest, HeaderStartsWithTheDriversMagicAndDataIsSectorAligned)
{
    const UnlockedContainer made = Make("disk.img", 1 << 20);
    const Bytes file = ReadHostFile(made.path);
    // The file is exactly the header region followed by the disk, with nothing after it.
    ASSERT_EQ(file.size(), made.header.dataOffset + (1 << 20));
    uint32_t magic = 0;
    std::memcpy(&magic, file.data(), 4);
    EXPECT_EQ(magic, ContainerMagic);
    EXPECT_EQ(made.header.dataOffset % 512, 0u);
    // The header holds no key bytes.
    const Bytes header(file.begin(), file.begin() + ContainerHeader::CopiesEnd);
    // Searches for the first 8 key bytes; a result equal to end() means they were not found. A
    // match by chance is practically ruled out at that length.
    EXPECT_EQ(std::search(header.begin(), header.end(), made.key.Data(), made.key.Data() + 8), header.end());
}

TEST_F(ContainerFileTest, DamagedOrForeignHeadersAreRefusedAsNoContainer)
{
    struct Case {
        const char* what;
        // Counted from the start of a header copy, so the same offset serves both copies.
        size_t offset;
        unsigned char value;
        const char* message;
    };
    // Format 2 keeps a second copy: each fault is made in both.
    const Case cases[] = {
        {"magic", 0, 'X', "container magic"},
        {"disk size", 17, 0x55, "damaged"},
        {"key slot", 600, 0x55, "damaged"},
        {"digest", 1570, 0x55, "damaged"},
    };
    const UnlockedContainer made = Make("good.img", 64 << 10);
    const Bytes original = ReadHostFile(made.path);
    for (const Case& c : cases) {
        Bytes changed = original;
        // XOR with a value other than zero changes the byte whatever it held, while storing a
        // fixed value could happen to leave it the same.
        changed[c.offset] ^= c.value;
        changed[ContainerHeader::SecondCopyOffset + c.offset] ^= c.value;
        WriteHostFile(directory / "bad.img", changed);
        try {
            // Reaching the next line means the header was accepted. An exception of another type
            // is not caught here and fails the test through the framework.
            ReadContainerHeader(PathOf("bad.img"));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.Fault(), ClientFault::NotContainer) << c.what;
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // The header stays intact and only the last 512 bytes of data are missing, so the refusal must
    // come from comparing the file's size with what the header promises.
    WriteHostFile(directory / "short.img", Bytes(original.begin(), original.end() - 512));
    EXPECT_THROW(ReadContainerHeader(PathOf("short.img")), ClientError);
}

TEST_F(ContainerFileTest, ImportAndExportAgreeWithOpenssl)
{
    for (const char* cipher : {"aes128", "aes192", "aes256", "sm4"}) {
        SCOPED_TRACE(cipher);
        const std::string name = std::string(cipher) + ".img";
        const UnlockedContainer made = Make(name, 256 << 10, cipher);
        // An image whose size is no whole sector: the rest of its last
        // sector keeps what the disk held there.
        Bytes expected = OpensslDecryptedDisk(made);
        ASSERT_EQ(expected.size(), 256u << 10);
        // 262144 - 300 = 261844 bytes, which is 511 whole sectors and 212 bytes. The last 300
        // bytes of the final sector must survive the import.
        const Bytes raw = RandomBytes((256 << 10) - 300, 7);
        WriteHostFile(directory / "raw.img", raw);
        {
            const ImageInput input = OpenImageInput(PathOf("raw.img"));
            // Opened for reading as well as writing, since the partly covered last sector has to
            // be read and deciphered before it can be merged. The block closes both descriptors
            // before openssl reads the file.
            const FileDescriptor target(::open(made.path.c_str(), O_RDWR | O_CLOEXEC));
            // The count returned is that of the image's bytes, not rounded up to whole sectors.
            EXPECT_EQ(ImportImage(input.file.Get(), made, target.Get(), true, nullptr), raw.size());
        }
        // Lays the image over the old content, so the last 300 bytes of `expected` remain what
        // openssl read before the import.
        std::copy(raw.begin(), raw.end(), expected.begin());
        const Bytes openssl = OpensslDecryptedDisk(made);
        EXPECT_TRUE(openssl == expected) << "openssl's reading of the container differs from the image";

        // Names the variable only. The unlock runs inside the test process, so the variable has to
        // be set there and not just for the command.
        SecretSource passphrase;
        passphrase.passphraseEnv = PassphraseVariable;
        {
            const FileDescriptor back(
                ::open(PathOf("back.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ExportImage(UnlockContainer(made.path, passphrase), back.Get(), nullptr);
        }
        EXPECT_TRUE(ReadHostFile(directory / "back.img") == expected) << "the export differs from the image";
    }
}

TEST_F(ContainerFileTest, CommandsNameEachFailureWithItsExitStatus)
{
    Make("disk.img", 64 << 10);
    MakeFormatOne("old.img", 64 << 10);
    // One file of 4096 equal bytes plays several roles in the table: a foreign file, a wrong key
    // file, an image to import and an overlong header backup.
    WriteHostFile(directory / "plain.bin", Bytes(4096, 0x41));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const std::string disk = PathOf("disk.img");
    const std::string env = PassphraseVariable;
    // Every case must fail, so the shared disk.img serves them all in any order. The message tells
    // apart refusals with the same status: size 1000 parses but is no multiple of 512, while 12X
    // is no size at all.
    const Case cases[] = {
        {{"info", PathOf("missing.img")}, ExitMissingFile, "No such file"},
        {{"info", PathOf("plain.bin")}, ExitMissingFile, "not a usable container"},
        {{"info", disk, "--passphrase-env", "KORVANE_TEST_WRONG"}, ExitWrongKey, "wrong passphrase"},
        {{"info", disk, "--key-file", PathOf("plain.bin")}, ExitWrongKey, "passphrase, not a key file"},
        {{"export", disk, PathOf("out.img"), "--passphrase-env", "KORVANE_TEST_WRONG"},
         ExitWrongKey,
         "wrong passphrase"},
        {{"create", PathOf("new.img"), "--size", "12X", "--passphrase-env", env}, ExitRefused, "needs a size"},
        {{"create", PathOf("new.img"), "--size", "1000", "--passphrase-env", env}, ExitRefused, "512-byte sectors"},
        {{"create", disk, "--size", "1M", "--passphrase-env", env}, ExitRefused, "exists already"},
        {{"create", PathOf("new.img"), "--size", "1M", "--cipher", "des"}, ExitRefused, "unknown cipher"},
        {{"import", PathOf("plain.bin"), disk, "--passphrase-env", env, "--cipher", "sm4"},
         ExitRefused,
         "applies to a new container"},
        {{"import", PathOf("plain.bin"), disk, "--passphrase-env", env, "--kdf-passes", "5"},
         ExitRefused,
         "applies to a new container"},
        {{"import", PathOf("plain.bin"), disk, "--passphrase-env", env, "--iter-time", "100"},
         ExitRefused,
         "applies to a new container"},
        {{"serve", disk}, ExitRefused, "--socket"},
        {{"info", disk, "--frobnicate"}, ExitRefused, "unknown option"},
        // The folder is looked for before any passphrase is asked for.
        {{"create", PathOf("no/such/new.img"), "--size", "1M"}, ExitMissingFile, "does not exist"},
        {{"create", PathOf("new.img"), "--size", "1M", "--iter-time", "100", "--kdf-passes", "2"},
         ExitRefused,
         "conflict"},
        {{"key", "list", PathOf("old.img")}, ExitRefused, "korvane upgrade"},
        {{"key", "rekey", disk}, ExitRefused, "unknown action"},
        {{"key", "add", disk, "--passphrase-env", "KORVANE_TEST_WRONG", "--new-passphrase-env", env},
         ExitWrongKey,
         "wrong passphrase"},
        {{"header", "restore", disk, PathOf("plain.bin"), "--passphrase-env", env},
         ExitMissingFile,
         "longer than a header backup"},
        {{"upgrade", PathOf("missing.img")}, ExitMissingFile, "No such file"},
    };
    ::setenv("KORVANE_TEST_WRONG", "not the passphrase", 1);
    // The wrong passphrase is in the environment by now, so each command started here inherits it.
    // The label reads two arguments, so every case needs at least two.
    for (const Case& c : cases) {
        const ProgramResult result = Korvane(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << c.arguments[0] << " " << c.arguments[1] << ": " << result.messages;
        EXPECT_NE(result.messages.find(c.message), std::string::npos) << result.messages;
    }
    // A refused secret is the whole answer: nothing of the header is shown.
    EXPECT_EQ(Korvane({"info", disk, "--passphrase-env", "KORVANE_TEST_WRONG"}).output, "");
    ::unsetenv("KORVANE_TEST_WRONG");
    // Several cases try to create this path, and each must have been refused before the file
    // appeared.
    EXPECT_FALSE(std::filesystem::exists(PathOf("new.img")));
    for (const char* command : {"create", "info", "serve", "mount", "umount", "export", "import"}) {
        const ProgramResult help = Korvane({command, "--help"});
        EXPECT_EQ(help.exitStatus, 0) << command;
        // Help is looked for in the output, while the failures above are looked for in the
        // messages.
        EXPECT_NE(help.output.find("Exit status"), std::string::npos) << command;
    }
}

TEST_F(ContainerFileTest, ImportMakesANewContainerThatExportGivesBack)
{
    // Deliberately no whole number of sectors: 100000 bytes need 196 sectors of 512, which is
    // 100352 bytes.
    const Bytes raw = RandomBytes(100000, 3);
    WriteHostFile(directory / "raw.img", raw);
    const std::string env = PassphraseVariable;
    ProgramResult imported = Korvane({"import", PathOf("raw.img"), PathOf("new.img"), "--cipher", "sm4",
                                      "--passphrase-env", env, "--kdf-time", "1", "--kdf-memory", "64K",
                                      "--kdf-parallelism", "1"});
    ASSERT_EQ(imported.exitStatus, 0) << imported.messages;
    ProgramResult info = Korvane({"info", PathOf("new.img"), "--passphrase-env", env});
    EXPECT_NE(info.output.find("sm4"), std::string::npos);
    EXPECT_NE(info.output.find("100352 bytes"), std::string::npos) << "a whole number of sectors";
    EXPECT_NE(info.output.find("the secret unlocks"), std::string::npos);
    ProgramResult exported = Korvane({"export", PathOf("new.img"), PathOf("back.img"), "--passphrase-env", env});
    ASSERT_EQ(exported.exitStatus, 0) << exported.messages;
    Bytes expected = raw;
    // The export gives back the whole disk, so the image returns with the 352 bytes that fill its
    // last sector, and these must be zero.
    expected.resize(100352, 0);
    EXPECT_TRUE(ReadHostFile(directory / "back.img") == expected);
}

} // namespace
} // namespace test

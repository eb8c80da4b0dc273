#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvane_cipher.h"
#include "tests/support/openssl_ecb.h"
#include "tests/support/random_bytes.h"
#include "tests/support/run_program.h"

namespace test {

namespace {

// The arguments are taken by value because the program path is inserted in front of them.
ProgramResult Korvane(std::vector<std::string> arguments, const Bytes& input = {})
{
    arguments.insert(arguments.begin(), KORVANE_COMMAND);
    return RunProgram(arguments, input);
}

// The failures are EXPECT checks, as a function that returns a value cannot use ASSERT. After a
// failed run the caller still gets whatever output there was, and its own comparison reports too.
Bytes Cipher(const std::string& type, const Bytes& key, const std::string& direction, const Bytes& input,
             std::vector<std::string> extra = {})
{
    std::vector<std::string> arguments = {"cipher", "--type", type, "--key", ToHex(key), direction};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ProgramResult result = Korvane(arguments, input);
    EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
    EXPECT_EQ(result.Errors, "");
    return result.Output;
}

TEST(CipherCommand, BlockCiphersMatchOpenssl)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    // The numeric types and the names are both covered. Types 2 and 3 leave the AES variant to the
    // key length, so type 2 appears with 16 and with 24 bytes.
    const struct {
        const char* Type;
        size_t KeyLength;
        const char* Openssl;
    } ciphers[] = {
        {"2", 16, "aes-128-ecb"},      {"2", 24, "aes-192-ecb"},      {"3", 32, "aes-256-ecb"},
        {"4", 16, "sm4-ecb"},          {"aes128", 16, "aes-128-ecb"}, {"aes192", 24, "aes-192-ecb"},
        {"aes256", 32, "aes-256-ecb"}, {"sm4", 16, "sm4-ecb"},
    };
    for (const auto& c : ciphers) {
        const Bytes key = random.Next(c.KeyLength);
        const Bytes data = random.Next(1048576 + 4096); // more than one piece of the transform
        // The shift by 20 produces offsets beyond 32 bits, up to just under 2^52, with the low 20
        // bits zero and so a multiple of 16. The offset must not affect these ciphers, which is
        // why openssl's answer needs no position.
        const std::string offset = std::to_string((uint64_t(random.NextWord()) << 20) & ~uint64_t(15));
        EXPECT_EQ(Cipher(c.Type, key, "--encrypt", data, {"--offset", offset}), OpensslEcb(c.Openssl, key, data, true))
            << c.Openssl;
        EXPECT_EQ(Cipher(c.Type, key, "--decrypt", data, {"--offset", offset}), OpensslEcb(c.Openssl, key, data, false))
            << c.Openssl;
    }
}

// A key in a file gives what the same key on the command line gives.
TEST(CipherCommand, AKeyFileHoldsTheKeyOffTheCommandLine)
{
    RandomBytes random;
    const Bytes key = random.Next(32);
    const Bytes data = random.Next(4096);
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("korvane-cipher-key-" + std::to_string(random.Seed()));
    {
        std::ofstream(file) << ToHex(key) << "\n";
    }
    const ProgramResult result = Korvane({"cipher", "--type", "aes256", "--key-file", file.string(), "--encrypt"},
                                         data);
    std::filesystem::remove(file);
    EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
    EXPECT_EQ(result.Output, OpensslEcb("aes-256-ecb", key, data, true));
}

// The key area is zero after the key bytes, and --key-length says how much
// of it the cipher takes.
TEST(CipherCommand, KeyLengthSelectsBytesOfTheKeyArea)
{
    RandomBytes random;
    const Bytes data = random.Next(512);
    const Bytes key = random.Next(17);

    // The same 16 key bytes with 16 zero bytes after them, which is what a key length of 32 should
    // select from the area, turning the cipher into AES-256.
    Bytes padded(key.begin(), key.begin() + 16);
    padded.resize(32, 0);
    EXPECT_EQ(Cipher("2", Bytes(key.begin(), key.begin() + 16), "--encrypt", data, {"--key-length", "32"}),
              OpensslEcb("aes-256-ecb", padded, data, true));

    // Seventeen bytes are given and no key length, yet the result must equal that of the first
    // sixteen.
    EXPECT_EQ(Cipher("4", key, "--encrypt", data),
              OpensslEcb("sm4-ecb", Bytes(key.begin(), key.begin() + 16), data, true));

    // A key length of 0 acts for the byte stream as a length of 1, whatever the remaining 16 bytes
    // are.
    EXPECT_EQ(Cipher("1", key, "--encrypt", data, {"--key-length", "0"}),
              Cipher("1", Bytes(key.begin(), key.begin() + 1), "--encrypt", data));
}

TEST(CipherCommand, ByteStreamTakesTheLow32BitsOfTheOffset)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const Bytes key = random.Next(13);
    const Bytes data = random.Next(3000);
    // The area is zero after the 13 key bytes and the context is set up in this process, so the
    // expected bytes do not depend on the command's own parsing.
    UCHAR area[256] = {};
    std::copy(key.begin(), key.end(), area);
    CipherContext context{};
    ASSERT_TRUE(context.Setup(1, area, ULONG(key.size())));

    // Cut to 32 bits, 0x100000005 becomes 5 and must give the same bytes as the first offset, and
    // 0x3FFFFFFFF becomes 0xFFFFFFFF. The run from 0xFFFFFFFE reaches position 0 after two bytes.
    for (uint64_t offset : {5ull, 0x100000005ull, 0xFFFFFFFEull, 0x3FFFFFFFFull}) {
        Bytes expected(data.size());
        context.Encrypt(data.data(), ULONG(offset), ULONG(data.size()), expected.data());
        EXPECT_EQ(Cipher("1", key, "--encrypt", data, {"--offset", std::to_string(offset)}), expected) << offset;
        EXPECT_EQ(Cipher("1", key, "--decrypt", expected, {"--offset", std::to_string(offset)}), data) << offset;
    }
}

TEST(CipherCommand, TypeNoneCopiesAnyLengthAtAnyOffset)
{
    // Neither the 77 bytes nor the offset of 3 is a multiple of 16, so a block alignment rule
    // applied to this type would refuse the run.
    const Bytes data = RandomBytes().Next(77);
    EXPECT_EQ(Cipher("0", {}, "--decrypt", data, {"--offset", "3"}), data);
    EXPECT_EQ(Cipher("none", {}, "--encrypt", data, {"--offset", "3"}), data);
}

// create's byte stream has a 32-byte key; the name means that cipher.
TEST(CipherCommand, StreamNameIsTheByteStreamWithCreatesKey)
{
    RandomBytes random;
    const Bytes key = random.Next(32);
    const Bytes data = random.Next(1000);
    EXPECT_EQ(Cipher("stream", key, "--encrypt", data, {"--offset", "7"}),
              Cipher("1", key, "--encrypt", data, {"--offset", "7"}));
}

TEST(CipherCommand, RefusalsExitWithStatusTwoAndWriteNothing)
{
    // These are 32 hex digits, so a key of 16 bytes, and appending "00" makes 17.
    const std::string aesKey(32, 'a');
    // Each message is a part of the expected error text, not all of it. Type 4294967296 is 2^32,
    // which would turn into the valid type 0 if it were cut to 32 bits before the check. The 514
    // digits make 257 key bytes, one over the limit, and the 30 digits make 15, one short for type
    // 4.
    const struct {
        std::vector<std::string> Arguments;
        size_t InputLength;
        const char* Message;
    } cases[] = {
        {{"--type", "5", "--key", aesKey, "--encrypt"}, 16, "cipher type 5 refused"},
        {{"--type", "4294967296", "--encrypt"}, 16, "cipher type 4294967296 refused"},
        {{"--type", "2", "--key", aesKey + "00", "--encrypt"}, 16, "key length 17 refused by cipher type 2"},
        {{"--type", "3", "--key", aesKey, "--key-length", "20", "--encrypt"}, 16, "key length 20 refused"},
        {{"--type", "4", "--key", std::string(30, '1'), "--decrypt"}, 16, "key length 15 refused by cipher type 4"},
        {{"--type", "1", "--key", std::string(514, '1'), "--encrypt"}, 16, "key over 256 bytes"},
        {{"--type", "1", "--key", "01", "--key-length", "257", "--encrypt"}, 16, "key length 257 is over 256"},
        {{"--type", "2", "--key", aesKey, "--offset", "8", "--encrypt"}, 16, "misaligned: offset 8"},
        {{"--type", "4", "--key", aesKey, "--decrypt"}, 20, "misaligned: length 20"},
        {{"--type", "2", "--key", aesKey}, 16, "give --encrypt or --decrypt"},
        {{"--type", "2", "--key", aesKey, "--encrypt", "--decrypt"}, 16, "--encrypt and --decrypt conflict"},
        {{"--type", "2", "--key", "0g", "--encrypt"}, 16, "hex digits"},
        {{"--type", "two", "--encrypt"},
         16,
         "--type needs a cipher name (aes256, aes192, aes128, sm4, stream or none)"},
        {{"--type", "aes256", "--key", std::string(32, 'a'), "--encrypt"},
         16,
         "aes256 takes a key of 32 bytes (16 given)"},
        {{"--type", "none", "--key", "00", "--encrypt"}, 16, "none takes a key of 0 bytes (1 given)"},
        {{"--type", "aes128", "--key", std::string(32, 'a'), "--key-length", "32", "--encrypt"},
         16,
         "--key-length 32 conflicts with --type aes128"},
        {{"--key", aesKey, "--encrypt"}, 16, "--type is missing"},
        {{"--type", "0", "--offset"}, 16, "--offset needs a value"},
        {{"--type", "0", "--colour", "--encrypt"}, 16, "unknown option \"--colour\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.begin(), "cipher");
        // The input has the stated length even where the options are at fault, so that a run which
        // wrongly went ahead would have something to write.
        const ProgramResult result = Korvane(arguments, Bytes(c.InputLength, 0x61));
        EXPECT_EQ(result.ExitStatus, 2) << c.Message;
        EXPECT_TRUE(result.Output.empty()) << c.Message;
        EXPECT_NE(result.Errors.find(c.Message), std::string::npos) << result.Errors;
        // The first line break must be the last character, which rules out a second line.
        EXPECT_EQ(result.Errors.find('\n'), result.Errors.size() - 1) << "one line: " << result.Errors;
    }
}

TEST(CipherCommand, HelpAndUnknownCommands)
{
    const ProgramResult help = Korvane({"--help"});
    EXPECT_EQ(help.ExitStatus, 0);
    EXPECT_NE(std::string(help.Output.begin(), help.Output.end()).find("cipher"), std::string::npos);

    const ProgramResult cipherHelp = Korvane({"cipher", "--help"});
    EXPECT_EQ(cipherHelp.ExitStatus, 0);
    EXPECT_NE(std::string(cipherHelp.Output.begin(), cipherHelp.Output.end()).find("usage: korvane cipher"),
              std::string::npos);

    // Unlike a request for help, an unknown command counts as a refusal: status 2 and nothing on
    // the output.
    const ProgramResult unknown = Korvane({"decipher"});
    EXPECT_EQ(unknown.ExitStatus, 2);
    EXPECT_TRUE(unknown.Output.empty());
}

} // namespace

} // namespace test

/*
 * Builds containers for the tests and reads them back without the code under test. Make goes
 * through the library's CreateContainer, while MakeFormatOne lays out the older format by hand.
 * DataDigest and OpensslDecryptedDisk then read the stored file directly, the first to show
 * whether its data changed, the second to decrypt it with openssl using the key kept in the
 * UnlockedContainer.
 */
#include "tests/container/container_fixture.h"

#include "client/container/cipher_choice.h"
#include "client/container/key_derivation.h"
#include "tests/support/hex.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <openssl/sha.h>

namespace test {

// Sets the passphrase in the environment because both the library and the command are given only
// the variable's name.
ContainerTest::ContainerTest()
{
    ::setenv(PassphraseVariable, "correct horse battery staple", 1);
}

ContainerTest::~ContainerTest()
{
    ::unsetenv(PassphraseVariable);
}

// Uses the low TestCost so that key derivation does not slow each test.
UnlockedContainer ContainerTest::Make(const std::string& name, uint64_t size, const std::string& cipher)
{
    ContainerSpec spec;
    spec.diskSize = size;
    const CipherChoice choice = ChooseCipher(cipher);
    spec.cipherType = choice.type;
    spec.keyLength = choice.keyLength;
    spec.cost = TestCost;
    SecretSource secret;
    secret.passphraseEnv = PassphraseVariable;
    return CreateContainer(PathOf(name), spec, secret, nullptr);
}

// The order matters: DeriveKey is handed the header, so costs and salt are set first; the check
// value needs the key, and Encode comes after both. With "none" the key stays empty.
UnlockedContainer ContainerTest::MakeFormatOne(const std::string& name, uint64_t size, const std::string& cipher)
{
    const CipherChoice choice = ChooseCipher(cipher);
    UnlockedContainer made{PathOf(name), {}, {}};
    ContainerHeader& header = made.header;
    header.version = ContainerHeader::DerivedKeyVersion;
    header.cipherType = choice.type;
    header.keyLength = choice.keyLength;
    header.diskSize = size;
    if (choice.type != CipherTypeNone) {
        header.kdf = ContainerHeader::KdfArgon2id;
        header.secret = SecretKind::Passphrase;
        header.kdfTime = TestCost.time;
        header.kdfMemoryKiB = TestCost.memoryKiB;
        header.kdfParallelism = TestCost.parallelism;
        // Seeded by the size, so a container of the same size gets the same salt in each run.
        const Bytes salt = RandomBytes(header.salt.size(), static_cast<unsigned>(size));
        std::copy(salt.begin(), salt.end(), header.salt.begin());
        const char* passphrase = std::getenv(PassphraseVariable);
        SecretBytes secret(std::strlen(passphrase));
        std::memcpy(secret.Data(), passphrase, secret.Size());
        made.key = DeriveKey(secret, header);
        header.keyCheck = KeyCheckValue(made.key);
    }
    // Zeros fill the gap between the encoded header and dataOffset, where the disk begins.
    Bytes file(header.dataOffset);
    const ContainerHeader::Block block = header.Encode();
    std::copy(block.begin(), block.end(), file.begin());
    // These random bytes are stored as they are and serve as ciphertext; the plain disk is
    // whatever they decrypt to.
    const Bytes data = RandomBytes(size, 7);
    file.insert(file.end(), data.begin(), data.end());
    WriteHostFile(made.path, file);
    return made;
}

ProgramResult ContainerTest::Korvane(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command = {KORVANE_COMMAND};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

// The standard fixes the output of mt19937, so a seed gives the same bytes everywhere; each byte
// is the low eight bits of one draw.
Bytes RandomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

// Hashes the stored, still encrypted bytes from dataOffset on, so a change to the header alone
// leaves the digest as it was.
std::string DataDigest(const UnlockedContainer& container)
{
    const Bytes file = ReadHostFile(container.path);
    std::array<uint8_t, 32> digest{};
    SHA256(file.data() + container.header.dataOffset, container.header.diskSize, digest.data());
    return ToHex(Bytes(digest.begin(), digest.end()));
}

std::string OpensslCipher(const UnlockedContainer& container)
{
    if (container.header.cipherType == CipherTypeSm4) {
        return "sm4-ecb";
    }
    // A 32-byte key gives "aes-256-ecb". Every type but SM4 ends here, so callers pass only AES or
    // SM4 containers.
    return "aes-" + std::to_string(container.header.keyLength * 8) + "-ecb";
}

Bytes OpensslDecryptedDisk(const UnlockedContainer& container)
{
    const Bytes file = ReadHostFile(container.path);
    const std::filesystem::path stored = container.path + ".data";
    const std::filesystem::path plain = container.path + ".plain";
    const auto data = file.begin() + static_cast<long>(container.header.dataOffset);
    WriteHostFile(stored, Bytes(data, data + static_cast<long>(container.header.diskSize)));
    std::string key;
    char digit[3];
    for (size_t i = 0; i < container.key.Size(); ++i) {
        // Two digits per byte with a leading zero, so 10 becomes "0a"; the third char holds the
        // terminator.
        std::snprintf(digit, sizeof digit, "%02x", container.key.Data()[i]);
        key += digit;
    }
    // A disk carries no padding, so without -nopad openssl would take its last block for padding.
    // The disk size must be a multiple of 16.
    const ProgramResult result = RunProgram({"openssl", "enc", "-d", "-" + OpensslCipher(container), "-nopad", "-K",
                                             key, "-in", stored.string(), "-out", plain.string()});
    if (result.exitStatus != 0) {
        // Records the failure without ending the test, as a function that returns a value cannot
        // use a fatal assertion; the caller gets an empty disk.
        ADD_FAILURE() << "openssl failed: " << result.messages;
        return {};
    }
    Bytes disk = ReadHostFile(plain);
    std::filesystem::remove(stored);
    std::filesystem::remove(plain);
    return disk;
}

} // namespace test

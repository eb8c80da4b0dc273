/*
 * Makes containers in the test's temporary directory, runs the korvane command on them and reads
 * them back with openssl. The constructor puts the passphrase into the process environment, where
 * Make names it as the secret source and commands started by Korvane look for it; the destructor
 * takes it out again. OpensslDecryptedDisk needs only the path, key and data offset of an unlocked
 * container, so what it returns can be compared with the client's own conversion.
 */
#include "tests/container/container_fixture.h"

#include "client/container/cipher_choice.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace test {

ContainerTest::ContainerTest()
{
    ::setenv(PassphraseVariable, "correct horse battery staple", 1);
}

ContainerTest::~ContainerTest()
{
    ::unsetenv(PassphraseVariable);
}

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

ProgramResult ContainerTest::Korvane(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command = {KORVANE_COMMAND};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

Bytes RandomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

std::string OpensslCipher(const UnlockedContainer& container)
{
    if (container.header.cipherType == CipherTypeSm4) {
        return "sm4-ecb";
    }
    // The key length is in bytes and openssl names AES by bits: 32 bytes give "aes-256-ecb".
    return "aes-" + std::to_string(container.header.keyLength * 8) + "-ecb";
}

Bytes OpensslDecryptedDisk(const UnlockedContainer& container)
{
    const Bytes file = ReadHostFile(container.path);
    const std::filesystem::path stored = container.path + ".data";
    const std::filesystem::path plain = container.path + ".plain";
    // openssl deciphers a file from its first byte, so the data region goes into a file of its own
    // without the header.
    WriteHostFile(stored, Bytes(file.begin() + static_cast<long>(container.header.dataOffset), file.end()));
    std::string key;
    // Two hex digits and the terminating null that snprintf writes.
    char digit[3];
    for (size_t i = 0; i < container.key.Size(); ++i) {
        std::snprintf(digit, sizeof digit, "%02x", container.key.Data()[i]);
        key += digit;
    }
    const ProgramResult result = RunProgram({"openssl", "enc", "-d", "-" + OpensslCipher(container), "-nopad", "-K",
                                             key, "-in", stored.string(), "-out", plain.string()});
    if (result.exitStatus != 0) {
        ADD_FAILURE() << "openssl failed: " << result.messages;
        return {};
    }
    Bytes disk = ReadHostFile(plain);
    std::filesystem::remove(stored);
    std::filesystem::remove(plain);
    return disk;
}

} // namespace test

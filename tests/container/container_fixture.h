// Containers made for a test in a temporary directory, with a passphrase
// that reaches the korvane command only through an environment variable,
// and the independent tools that check them.
#pragma once

#include "client/container/container_file.h"
#include "client/nbd/host_program.h"
#include "client/nbd/nbd_server.h"
#include "tests/support/host_files.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

// Cheap key derivation: tests pay for many of them.
inline constexpr KdfCost TestCost{1, 64, 1};
inline constexpr const char* PassphraseVariable = "KORVANE_TEST_PASSPHRASE";

#define REQUIRE_PROGRAM(name)                                                                                          \
    if (!FindProgram(name))                                                                                            \
    GTEST_SKIP() << "needs the program " << name << ", which scripts/setup installs"

class ContainerTest : public ::testing::Test {
protected:
    ContainerTest();
    ~ContainerTest() override;

    // A container of `size` bytes under cipher `cipher` ("aes256", "sm4",
    // "none", ...), unlocked with the test passphrase.
    UnlockedContainer Make(const std::string& name, uint64_t size, const std::string& cipher = "aes256");
    // The same in format 1, as earlier versions of the command made them:
    // the key derived from the passphrase, one header, random data.
    UnlockedContainer MakeFormatOne(const std::string& name, uint64_t size, const std::string& cipher = "aes256");
    std::string PathOf(const std::string& name) const { return (directory / name).string(); }

    // Runs the korvane command; the passphrase is in the environment.
    ProgramResult Korvane(const std::vector<std::string>& arguments) const;

    TemporaryDirectory directory;
};

// `length` random bytes, the same for the same seed.
Bytes RandomBytes(size_t length, unsigned seed);

// The SHA-256 of a container file's data region, in hex.
std::string DataDigest(const UnlockedContainer& container);

// The data region of a container file deciphered by openssl (ECB, no
// padding) with the container's key; empty when openssl fails.
Bytes OpensslDecryptedDisk(const UnlockedContainer& container);

// The openssl name of a container's cipher ("aes-256-ecb", "sm4-ecb").
std::string OpensslCipher(const UnlockedContainer& container);

} // namespace test

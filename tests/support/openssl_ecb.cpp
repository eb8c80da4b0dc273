/*
 * Feeds the data to the openssl command and returns what it prints, adding a test failure with its
 * error text on a nonzero status.
 */
#include "tests/support/openssl_ecb.h"

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace test {

Bytes OpensslEcb(const std::string& cipher, const Bytes& key, const Bytes& data, bool encrypt)
{
    // Without -nopad, encryption would append a padding block and the output would outgrow the
    // input.
    const ProgramResult result = RunProgram(
        {"openssl", "enc", "-" + cipher, "-nopad", "-K", ToHex(key), encrypt ? "-e" : "-d"}, data);
    EXPECT_EQ(result.ExitStatus, 0) << "openssl " << cipher << ": " << result.Errors;
    return result.Output;
}

} // namespace test

// A machine with a host directory as volume C: and an image verifier, for
// tests of the signature check on files. Each test ends by checking that
// the check gave back every handle, reference, view and pool block.
#pragma once

#include "client/signing/image_bytes.h"
#include "client/signing/signing_key.h"
#include "korvane_image_check.h"
#include "nt/machine.h"
#include "tests/support/status_assertions.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace test {

// The private half of the key built into the driver, when the build knows
// it (it does for its own development key); null otherwise.
EVP_PKEY* BuiltInSigningKey();
#define REQUIRE_BUILT_IN_SIGNING_KEY()                                                                                 \
    if (::test::BuiltInSigningKey() == nullptr)                                                                        \
    GTEST_SKIP() << "the build names its own signing key without its private half (KORVANE_TEST_SIGNING_KEY)"

// A signed synthetic image: PE32, or PE32+; signature at the end.
ImageBytes SignedSyntheticImage(bool pe32Plus = false, uint32_t signedValue = 0);

class ImageCheckTest : public testing::Test {
protected:
    ImageCheckTest();
    void TearDown() override;

    void Place(const std::string& name, const ImageBytes& image);
    std::filesystem::path HostPath(const std::string& name) const { return directory / name; }
    // VerifyImageFile on \??\C:\<name>, run as the system does it.
    NTSTATUS Verify(const std::string& name);

    nt::Machine machine;
    TemporaryDirectory directory;
    ImageVerifier verifier;
};

} // namespace test

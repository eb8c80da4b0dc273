// SHA-256 through the calls the image check makes, against the examples of
// FIPS 180-2 (appendix B), inside the saved vector state the image check
// hashes in.
#include <mbedtls/sha256.h>

#include "driver/library_hooks/sha256_process.h"
#include "driver/processor/vector_state.h"
#include "nt/verifier.h"
#include "tests/support/status_assertions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Sha256Case {
    const char* name;
    std::string message;
    const char* digestHex;
};

std::string Hex(const unsigned char* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Feeds the message in pieces of growing size, so that updates which end
// inside a block and ones that span several blocks both occur.
std::string DigestInPieces(const std::string& message)
{
    SavedVectorState vectorState;
    EXPECT_STATUS(vectorState.Save(Sha256VectorState()), STATUS_SUCCESS);
    mbedtls_sha256_context context;
    mbedtls_sha256_init(&context);
    mbedtls_sha256_starts(&context, 0);
    size_t done = 0;
    for (size_t piece = 1; done < message.size(); piece = piece * 3 + 1) {
        const size_t count = std::min(piece, message.size() - done);
        mbedtls_sha256_update(&context, reinterpret_cast<const unsigned char*>(message.data()) + done, count);
        done += count;
    }
    unsigned char digest[32];
    mbedtls_sha256_finish(&context, digest);
    mbedtls_sha256_free(&context);
    return Hex(digest, sizeof digest);
}

class Sha256Vectors : public testing::TestWithParam<Sha256Case> {};

TEST_P(Sha256Vectors, MatchesPublishedDigest)
{
    nt::Verifier verifier;
    verifier.ClearViolations();
    EXPECT_EQ(DigestInPieces(GetParam().message), GetParam().digestHex);
    EXPECT_EQ(verifier.Violations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Fips180_2, Sha256Vectors,
    testing::Values(Sha256Case{"OneBlock", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                    Sha256Case{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                    Sha256Case{"MillionA", std::string(1000000, 'a'),
                               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<Sha256Case>& info) { return info.param.name; });

} // namespace

// Every AES path this processor runs, forced one at a time, against the
// FIPS-197 known answers and openssl: lengths of 1 to 40 blocks reach every
// group width and tail of the vector paths, in place and out of place.
#include <gtest/gtest.h>

#include "driver/cipher/aes_blocks.h"
#include "driver/processor/vector_state.h"
#include "nt/verifier.h"
#include "tests/cipher/vector_files.h"
#include "tests/support/openssl_ecb.h"
#include "tests/support/random_bytes.h"
#include "tests/support/status_assertions.h"

namespace test {
namespace {

// Both mbedtls schedules of one key, since encryption and decryption use different round keys. The
// key must be 16, 24 or 32 bytes: mbedtls takes the length in bits, so 16 bytes become 128, and
// another length fails the expectations here.
struct Schedules {
    explicit Schedules(const Bytes& key)
    {
        mbedtls_aes_init(&Encrypt);
        mbedtls_aes_init(&Decrypt);
        EXPECT_EQ(mbedtls_aes_setkey_enc(&Encrypt, key.data(), unsigned(8 * key.size())), 0);
        EXPECT_EQ(mbedtls_aes_setkey_dec(&Decrypt, key.data(), unsigned(8 * key.size())), 0);
    }
    mbedtls_aes_context Encrypt;
    mbedtls_aes_context Decrypt;
};

// Fills output buffers before a call, so that a byte the path did not write can be told from one
// it did.
constexpr UCHAR Untouched = 0xEE;
constexpr size_t MaximumBlocks = 40;

// Runs each test body once per AES path. The vector state is saved in SetUp and held by a member,
// so it covers the calls the body makes through Crypt and CryptInPlace, and TearDown then looks at
// what the verifier recorded meanwhile.
class AesPathTest : public testing::TestWithParam<AesPath> {
protected:
    void SetUp() override
    {
        if (!AesPathSupported(GetParam())) {
            GTEST_SKIP() << "this processor lacks the instructions of the path";
        }
        // A failed save is fatal here, which keeps the test body from running vector code without
        // saved state.
        ASSERT_STATUS(vectorState_.Save(AesPathState(GetParam())), STATUS_SUCCESS);
        verifier_.ClearViolations();
    }

    // A contract violation fails the test even when the path produced the right bytes.
    void TearDown() override { EXPECT_EQ(verifier_.Violations(), std::vector<std::string>{}); }

    // The first blocks blocks of input through the path, into a buffer one
    // block longer whose last block must stay as it was.
    Bytes Crypt(const Schedules& keys, bool encrypt, const Bytes& input, size_t blocks)
    {
        // For one block the buffer has 32 bytes: 0 to 15 take the result and 16 to 31 are the
        // guard. A path that rounds its length up to a full vector group would overwrite the
        // guard.
        Bytes output(16 * (blocks + 1), Untouched);
        AesCryptBlocks(GetParam(), encrypt ? &keys.Encrypt : &keys.Decrypt, encrypt, ULONG(blocks), input.data(),
                       output.data());
        EXPECT_EQ(Bytes(output.end() - 16, output.end()), Bytes(16, Untouched)) << blocks << " blocks";
        output.resize(16 * blocks);
        return output;
    }

    // The data is taken by value, so the caller's buffer stays intact while source and destination
    // are the same memory. Its size must be a multiple of 16, or the division drops the tail.
    Bytes CryptInPlace(const Schedules& keys, bool encrypt, Bytes data)
    {
        AesCryptBlocks(GetParam(), encrypt ? &keys.Encrypt : &keys.Decrypt, encrypt, ULONG(data.size() / 16),
                       data.data(), data.data());
        return data;
    }

    SavedVectorState vectorState_;
    nt::Verifier verifier_;
};

// Equal blocks encipher equally in this mode, so one published block repeated 37 times has a known
// answer throughout. As 37 is odd, groups of 2, 4, 8 or 16 blocks leave a remainder, and a wrong
// lane or tail shows up as a differing block.
TEST_P(AesPathTest, Fips197KnownAnswerInEveryBlock)
{
    const std::vector<BlockVector> vectors = ReadBlockVectors("aes_fips197.txt");
    // Pins the number of vectors, as an empty list would let the loop below pass without testing
    // anything.
    ASSERT_EQ(vectors.size(), 3u);
    for (const BlockVector& v : vectors) {
        const Schedules keys(v.Key);
        const Bytes plaintext = RepeatBlock(v.Plaintext, 37);
        const Bytes ciphertext = RepeatBlock(v.Ciphertext, 37);
        EXPECT_EQ(Crypt(keys, true, plaintext, 37), ciphertext) << ToHex(v.Key);
        EXPECT_EQ(CryptInPlace(keys, true, plaintext), ciphertext) << ToHex(v.Key);
        EXPECT_EQ(Crypt(keys, false, ciphertext, 37), plaintext) << ToHex(v.Key);
        EXPECT_EQ(CryptInPlace(keys, false, ciphertext), plaintext) << ToHex(v.Key);
    }
}

// Electronic codebook: the first n blocks of openssl's answer for the whole
// buffer are the answer for those n blocks alone.
TEST_P(AesPathTest, MatchesOpensslForEveryLengthUpToFortyBlocks)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    size_t compared = 0;
    for (const char* cipher : {"aes-128-ecb", "aes-192-ecb", "aes-256-ecb"}) {
        // Skipping the four characters of "aes-" leaves "128-ecb", where stoi stops at the dash
        // and gives 128 bits, hence a key of 16 bytes.
        const Bytes key = random.Next(size_t(std::stoi(cipher + 4)) / 8);
        const Schedules keys(key);
        const Bytes data = random.Next(16 * MaximumBlocks);
        for (bool encrypt : {true, false}) {
            // One openssl run per key and direction serves all 40 lengths. For decryption the
            // random data simply stands as ciphertext, since any 16-byte block is valid input.
            const Bytes expected = OpensslEcb(cipher, key, data, encrypt);
            ASSERT_EQ(expected.size(), data.size());
            for (size_t blocks = 1; blocks <= MaximumBlocks; ++blocks) {
                const Bytes prefix(data.begin(), data.begin() + 16 * blocks);
                const Bytes want(expected.begin(), expected.begin() + 16 * blocks);
                ASSERT_EQ(Crypt(keys, encrypt, data, blocks), want) << cipher << " " << blocks << " blocks";
                ASSERT_EQ(CryptInPlace(keys, encrypt, prefix), want) << cipher << " " << blocks << " blocks";
                ++compared;
            }
        }
    }
    // Three ciphers, two directions and 40 lengths make 240 comparisons of each kind.
    EXPECT_EQ(compared, 3 * 2 * MaximumBlocks);
}

// The lambda supplies readable test names, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, AesPathTest, testing::Values(AesPathLibrary, AesPathAesni, AesPathVaesAvx2),
                         [](const testing::TestParamInfo<AesPath>& info) {
                             switch (info.param) {
                             case AesPathAesni:
                                 return std::string("Aesni");
                             case AesPathVaesAvx2:
                                 return std::string("VaesAvx2");
                             default:
                                 return std::string("Library");
                             }
                         });

// A vector path on a thread that saved nothing is a broken contract.
TEST(AesPaths, VectorPathWithoutSavedStateIsReported)
{
    if (!AesPathSupported(AesPathAesni)) {
        GTEST_SKIP() << "no AES instructions here";
    }
    nt::Verifier verifier;
    verifier.ClearViolations();
    const Schedules keys(Bytes(16, 0x42));
    Bytes block(16, 0);
    AesCryptBlocks(AesPathAesni, &keys.Encrypt, TRUE, 1, block.data(), block.data());
    const std::vector<std::string> violations = verifier.Violations();
    // The violations are copied and cleared before the assertions, because a failing ASSERT_EQ
    // leaves the test at once and would skip any clearing placed after it.
    verifier.ClearViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("had not saved"), std::string::npos) << violations[0];
}

} // namespace

} // namespace test

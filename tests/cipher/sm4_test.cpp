/*
 * Checks SM4 at two levels. The parameterized fixture drives each block path through
 * Sm4CryptWithPath, into a separate buffer and in place, against the standard's example and
 * openssl. The plain tests call Sm4CryptEcb and the key setup directly, for the iterated example,
 * the order of round keys, lengths of zero or less and the mode argument.
 */
#include <gtest/gtest.h>

#include <climits>

#include "driver/cipher/sm4.h"
#include "nt/verifier.h"
#include "tests/cipher/sm4_paths.h"
#include "tests/cipher/vector_files.h"
#include "tests/support/openssl_ecb.h"
#include "tests/support/random_bytes.h"

namespace test {

namespace {

struct KeyPair {
    Sm4Context Encrypt;
    Sm4Context Decrypt;
};

KeyPair MakeKeys(const Bytes& key)
{
    KeyPair keys{};
    Sm4SetEncryptKey(&keys.Encrypt, key.data());
    Sm4SetDecryptKey(&keys.Decrypt, key.data());
    return keys;
}

// Filler for output buffers; a byte that no longer holds it shows a write past the end.
constexpr UCHAR Untouched = 0xEE;
// Two of the widest vector groups, and every tail after them.
constexpr size_t MaximumBlocks = 70;

class Sm4PathTest : public testing::TestWithParam<Sm4Path> {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but gtest still calls TearDown.
        if (!Sm4PathSupported(GetParam())) {
            GTEST_SKIP() << "this processor lacks the instructions of the path";
        }
        verifier_.ClearViolations();
    }

    // A test passes only if its run added nothing to the list that SetUp cleared.
    void TearDown() override { EXPECT_EQ(verifier_.Violations(), std::vector<std::string>{}); }

    // The first blocks blocks of input through the path, into a buffer one
    // block longer whose last block must stay as it was.
    Bytes Crypt(const Sm4Context& context, const Bytes& input, size_t blocks)
    {
        // For 37 blocks this is 608 bytes, of which the last 16 are the guard. The guard is
        // compared first and then cut off, so callers see 592 bytes.
        Bytes output(16 * (blocks + 1), Untouched);
        Sm4CryptWithPath(GetParam(), context.RoundKeys, ULONG(blocks), input.data(), output.data());
        EXPECT_EQ(Bytes(output.end() - 16, output.end()), Bytes(16, Untouched)) << blocks << " blocks";
        output.resize(16 * blocks);
        return output;
    }

    // Takes the data by value, so the caller's buffer survives and can still serve as the expected
    // result of the way back.
    Bytes CryptInPlace(const Sm4Context& context, Bytes data)
    {
        Sm4CryptWithPath(GetParam(), context.RoundKeys, ULONG(data.size() / 16), data.data(), data.data());
        return data;
    }

    nt::Verifier verifier_;
};

// 37 blocks reach the widest groups of the vector paths and their tails;
// every block must give the standard's ciphertext, in place or not.
TEST_P(Sm4PathTest, StandardExampleInEveryBlock)
{
    const BlockVector example = ReadBlockVectors("sm4_gbt32907.txt").at(0);
    // The checks below encipher once, so an iterated vector in this position would not fit them.
    ASSERT_EQ(example.Times, 1u);
    const KeyPair keys = MakeKeys(example.Key);
    const Bytes plaintext = RepeatBlock(example.Plaintext, 37);
    const Bytes ciphertext = RepeatBlock(example.Ciphertext, 37);

    EXPECT_EQ(Crypt(keys.Encrypt, plaintext, 37), ciphertext);
    EXPECT_EQ(CryptInPlace(keys.Encrypt, plaintext), ciphertext);
    EXPECT_EQ(Crypt(keys.Decrypt, ciphertext, 37), plaintext);
    EXPECT_EQ(CryptInPlace(keys.Decrypt, ciphertext), plaintext);
}

// Electronic codebook: the first n blocks of openssl's answer for the whole
// buffer are the answer for those n blocks alone.
TEST_P(Sm4PathTest, MatchesOpensslForEveryLengthUpToSeventyBlocks)
{
    RandomBytes random;
    // Prints the seed with a failure, as the key and data differ with it.
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const Bytes key = random.Next(16);
    const KeyPair keys = MakeKeys(key);
    const Bytes data = random.Next(16 * MaximumBlocks);
    size_t compared = 0;
    for (bool encrypt : {true, false}) {
        const Bytes expected = OpensslEcb("sm4-ecb", key, data, encrypt);
        ASSERT_EQ(expected.size(), data.size());
        const Sm4Context& context = encrypt ? keys.Encrypt : keys.Decrypt;
        for (size_t blocks = 1; blocks <= MaximumBlocks; ++blocks) {
            // CryptInPlace takes its block count from the buffer's size, so it needs a buffer cut
            // to length; Crypt is given the count and can read from the whole of data.
            const Bytes prefix(data.begin(), data.begin() + 16 * blocks);
            const Bytes want(expected.begin(), expected.begin() + 16 * blocks);
            ASSERT_EQ(ToHex(Crypt(context, data, blocks)), ToHex(want)) << blocks << " blocks";
            ASSERT_EQ(ToHex(CryptInPlace(context, prefix)), ToHex(want)) << blocks << " blocks";
            ++compared;
        }
    }
    // 70 lengths in two directions make 140 comparisons, which shows that neither loop ended
    // early.
    EXPECT_EQ(compared, 2 * MaximumBlocks);
}

// The last argument names each instance after its path instead of its index. gtest wants these
// names unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Paths, Sm4PathTest,
                         testing::Values(Sm4Path::Dispatch, Sm4Path::Portable, Sm4Path::AesniAvx2, Sm4Path::GfniAvx512),
                         [](const testing::TestParamInfo<Sm4Path>& info) { return Sm4PathName(info.param); });

TEST(Sm4, MillionTimesExample)
{
    const BlockVector example = ReadBlockVectors("sm4_gbt32907.txt").at(1);
    const KeyPair keys = MakeKeys(example.Key);
    Bytes block = example.Plaintext;
    // Each ciphertext is the next plaintext, so input and output share one block. The file's count
    // sets the number of rounds.
    for (unsigned long i = 0; i < example.Times; ++i) {
        Sm4CryptEcb(&keys.Encrypt, 1, 16, block.data(), block.data());
    }
    EXPECT_EQ(ToHex(block), ToHex(example.Ciphertext));
}

TEST(Sm4, DecryptionKeysAreTheEncryptionKeysReversed)
{
    const KeyPair keys = MakeKeys(FromHex("0123456789abcdeffedcba9876543210"));
    EXPECT_EQ(keys.Encrypt.Mode, 1u);
    EXPECT_EQ(keys.Decrypt.Mode, 1u);
    // Decryption runs the same rounds with the keys in opposite order: its key 0 is encryption key
    // 31, and its key 31 is encryption key 0.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(keys.Decrypt.RoundKeys[i], keys.Encrypt.RoundKeys[31 - i]) << i;
    }
}

TEST(Sm4, NonPositiveLengthWritesNothing)
{
    const KeyPair keys = MakeKeys(Bytes(16, 7));
    const Bytes input(32, 1);
    // INT_MIN is included because its negation does not fit in an int, and because it turns into a
    // huge count if converted to unsigned.
    for (LONG length : {0, -1, -16, INT_MIN}) {
        Bytes output(32, 0xEE);
        Sm4CryptEcb(&keys.Encrypt, 1, length, input.data(), output.data());
        EXPECT_EQ(output, Bytes(32, 0xEE)) << length;
    }
}

// The direction lies in the round keys alone: with the encryption keys, mode 0 and mode 1 must
// give the same bytes.
TEST(Sm4, ModeArgumentIsNotRead)
{
    const KeyPair keys = MakeKeys(Bytes(16, 9));
    const Bytes input(64, 3);
    Bytes asDecrypt(64), asEncrypt(64);
    Sm4CryptEcb(&keys.Encrypt, 0, 64, input.data(), asDecrypt.data());
    Sm4CryptEcb(&keys.Encrypt, 1, 64, input.data(), asEncrypt.data());
    EXPECT_EQ(asDecrypt, asEncrypt);
}

} // namespace

} // namespace test

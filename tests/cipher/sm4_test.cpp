/*
 * Checks SM4 block encryption against the standard's examples and against OpenSSL, then pins down
 * what the context interface promises. The parameterised tests derive both key schedules from one
 * key and send them through the same crypt call, because the direction lies in the order of the
 * round keys. The plain tests call Sm4CryptEcb directly.
 */
#include <gtest/gtest.h>

#include <climits>

#include "driver/cipher/sm4.h"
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

class Sm4PathTest : public testing::TestWithParam<Sm4Path> {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so an unsupported path never
    // executes its instructions.
    void SetUp() override
    {
        if (!Sm4PathSupported(GetParam())) {
            GTEST_SKIP() << "this processor lacks the instructions of the path";
        }
    }

    Bytes Crypt(const Sm4Context& context, const Bytes& input)
    {
        // The 0xEE filler makes a block that was never written show up as a mismatch. The input
        // must be a multiple of 16 bytes, as the division drops any remainder.
        Bytes output(input.size(), 0xEE);
        Sm4CryptWithPath(GetParam(), context.RoundKeys, ULONG(input.size() / 16), input.data(), output.data());
        return output;
    }

    // The data is taken by value, so the caller's copy survives for later comparisons while input
    // and output share one buffer here.
    Bytes CryptInPlace(const Sm4Context& context, Bytes data)
    {
        Sm4CryptWithPath(GetParam(), context.RoundKeys, ULONG(data.size() / 16), data.data(), data.data());
        return data;
    }
};

// 37 blocks reach the widest groups of the vector path and its tail; every
// block must give the standard's ciphertext, in place or not.
TEST_P(Sm4PathTest, StandardExampleInEveryBlock)
{
    const BlockVector example = ReadBlockVectors("sm4_gbt32907.txt").at(0);
    // The expected value is compared after a single pass, so a repeated example would not fit
    // here.
    ASSERT_EQ(example.Times, 1u);
    const KeyPair keys = MakeKeys(example.Key);
    const Bytes plaintext = RepeatBlock(example.Plaintext, 37);
    const Bytes ciphertext = RepeatBlock(example.Ciphertext, 37);

    EXPECT_EQ(Crypt(keys.Encrypt, plaintext), ciphertext);
    EXPECT_EQ(CryptInPlace(keys.Encrypt, plaintext), ciphertext);
    EXPECT_EQ(Crypt(keys.Decrypt, ciphertext), plaintext);
    EXPECT_EQ(CryptInPlace(keys.Decrypt, ciphertext), plaintext);
}

TEST_P(Sm4PathTest, MatchesOpensslOnRandomData)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    // The counts fall on and beside multiples of 8 and 16; 263 is 16 * 16 + 7, many full groups
    // and then a tail.
    for (size_t blocks : {1, 7, 8, 15, 16, 17, 263}) {
        const Bytes key = random.Next(16);
        const Bytes data = random.Next(16 * blocks);
        const KeyPair keys = MakeKeys(key);
        EXPECT_EQ(ToHex(Crypt(keys.Encrypt, data)), ToHex(OpensslEcb("sm4-ecb", key, data, true))) << blocks;
        // Decrypts the random data itself, not the ciphertext from the line above, so matching
        // errors in both directions cannot cancel out.
        EXPECT_EQ(ToHex(Crypt(keys.Decrypt, data)), ToHex(OpensslEcb("sm4-ecb", key, data, false))) << blocks;
    }
}

// The returned name becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Paths, Sm4PathTest, testing::Values(Sm4Path::Dispatch, Sm4Path::Portable, Sm4Path::AesniAvx2),
                         [](const testing::TestParamInfo<Sm4Path>& info) { return Sm4PathName(info.param); });

TEST(Sm4, MillionTimesExample)
{
    const BlockVector example = ReadBlockVectors("sm4_gbt32907.txt").at(1);
    const KeyPair keys = MakeKeys(example.Key);
    Bytes block = example.Plaintext;
    // Each output is the next input, so one wrong pass spoils the final block.
    for (unsigned long i = 0; i < example.Times; ++i) {
        Sm4CryptEcb(&keys.Encrypt, 1, 16, block.data(), block.data());
    }
    EXPECT_EQ(ToHex(block), ToHex(example.Ciphertext));
}

TEST(Sm4, DecryptionKeysAreTheEncryptionKeysReversed)
{
    const KeyPair keys = MakeKeys(FromHex("0123456789abcdeffedcba9876543210"));
    // Mode is 1 even in the decryption context; it does not tell the two apart.
    EXPECT_EQ(keys.Encrypt.Mode, 1u);
    EXPECT_EQ(keys.Decrypt.Mode, 1u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(keys.Decrypt.RoundKeys[i], keys.Encrypt.RoundKeys[31 - i]) << i;
    }
}

TEST(Sm4, NonPositiveLengthWritesNothing)
{
    const KeyPair keys = MakeKeys(Bytes(16, 7));
    const Bytes input(32, 1);
    // INT_MIN has no positive counterpart, so it also catches code that negates the length.
    for (LONG length : {0, -1, -16, INT_MIN}) {
        Bytes output(32, 0xEE);
        Sm4CryptEcb(&keys.Encrypt, 1, length, input.data(), output.data());
        EXPECT_EQ(output, Bytes(32, 0xEE)) << length;
    }
}

TEST(Sm4, ModeArgumentIsNotRead)
{
    const KeyPair keys = MakeKeys(Bytes(16, 9));
    const Bytes input(64, 3);
    Bytes asDecrypt(64), asEncrypt(64);
    // Mode 0 with encryption keys still encrypts; decrypting takes the reversed schedule.
    Sm4CryptEcb(&keys.Encrypt, 0, 64, input.data(), asDecrypt.data());
    Sm4CryptEcb(&keys.Encrypt, 1, 64, input.data(), asEncrypt.data());
    EXPECT_EQ(asDecrypt, asEncrypt);
}

} // namespace

} // namespace test

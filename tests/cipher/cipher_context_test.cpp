/*
 * Exercises CipherContext in this process: Setup chooses a type and derives its schedules from a
 * key area, Encrypt and Decrypt then use them, and Wipe clears them. Most tests go through
 * Transformed, which returns a fresh destination filled with a marker byte, so both wrong bytes
 * and bytes left unwritten can be seen. Results are held against published answers, openssl, the
 * keystream formula or a second context. The last test also makes the saving of vector state fail,
 * to reach the fallback paths.
 */
#include <gtest/gtest.h>

#include "driver/cipher/byte_stream.h"
#include "korvane_cipher.h"
#include "nt/verifier.h"
#include "tests/cipher/vector_files.h"
#include "tests/support/openssl_ecb.h"
#include "tests/support/random_bytes.h"

namespace test {

namespace {

// The key area of a mount record, zero after the key.
Bytes KeyArea(const Bytes& key)
{
    // The area has the fixed size of 256 bytes whatever the key length, so a Setup that is given a
    // longer length than the key reads zeros. The key must not be over 256 bytes, or the copy runs
    // past the end.
    Bytes area(256, 0);
    std::copy(key.begin(), key.end(), area.begin());
    return area;
}

// Bytes the context does not write keep the fill value, which is how tests see that a refused or
// wiped context, or a partial block, left the destination alone. The source size is passed on
// unchanged, even when it is not a multiple of 16.
Bytes Transformed(const CipherContext& context, bool encrypt, const Bytes& source, ULONG position = 0,
                  UCHAR fill = 0xEE)
{
    Bytes destination(source.size(), fill);
    if (encrypt) {
        context.Encrypt(source.data(), position, ULONG(source.size()), destination.data());
    } else {
        context.Decrypt(source.data(), position, ULONG(source.size()), destination.data());
    }
    return destination;
}

bool AllZero(const void* block, size_t length)
{
    const UCHAR* bytes = static_cast<const UCHAR*>(block);
    return std::all_of(bytes, bytes + length, [](UCHAR b) { return b == 0; });
}

TEST(CipherContext, SetupAcceptsAndRefusesByTypeAndKeyLength)
{
    // For type 2 the length 0x20000010 is a trap: times 8 it is 0x100000080 bits, which cut to 32
    // bits reads as 128, a valid AES size. The length therefore has to be checked in bytes. Type 0
    // accepts lengths beyond the area because it needs no key.
    const struct {
        ULONG Type;
        ULONG KeyLength;
        bool Accepted;
        ULONG Unit;
    } cases[] = {
        {0, 0, true, 0},     {0, 256, true, 0},          {0, 1000, true, 0},         {1, 0, true, 0},
        {1, 1, true, 0},     {1, 256, true, 0},          {2, 0, false, 16},          {2, 15, false, 16},
        {2, 16, true, 16},   {2, 17, false, 16},         {2, 23, false, 16},         {2, 24, true, 16},
        {2, 25, false, 16},  {2, 31, false, 16},         {2, 32, true, 16},          {2, 33, false, 16},
        {2, 256, false, 16}, {2, 0x20000010, false, 16}, {3, 15, false, 16},         {3, 16, true, 16},
        {3, 24, true, 16},   {3, 32, true, 16},          {3, 33, false, 16},         {4, 0, false, 16},
        {4, 15, false, 16},  {4, 16, true, 16},          {4, 17, true, 16},          {4, 256, true, 16},
        {5, 16, false, 0},   {6, 16, false, 0},          {0xFFFFFFFF, 16, false, 0},
    };
    const Bytes area = KeyArea(Bytes(256, 0x42));
    for (const auto& c : cases) {
        CipherContext context{};
        EXPECT_EQ(bool(context.Setup(c.Type, area.data(), c.KeyLength)), c.Accepted)
            << "type " << c.Type << ", key length " << c.KeyLength;
        // The type is recorded even when Setup refuses, and the alignment unit follows from the
        // type: a refused type 2 still reports 16, while an unknown type reports 0.
        EXPECT_EQ(context.Type, c.Type);
        EXPECT_EQ(context.AlignmentUnit(), c.Unit) << "type " << c.Type;
        // A refused AES key must not leave a partly derived schedule behind. The context started
        // as zeros, so all zeros means nothing was left there.
        if ((c.Type == 2 || c.Type == 3) && !c.Accepted) {
            EXPECT_TRUE(AllZero(&context.AesEncrypt, sizeof context.AesEncrypt)) << c.KeyLength;
            EXPECT_TRUE(AllZero(&context.AesDecrypt, sizeof context.AesDecrypt)) << c.KeyLength;
        }
    }
}

TEST(CipherContext, RefusedTypeLeavesDestinationAlone)
{
    const Bytes area = KeyArea(Bytes(16, 1));
    const Bytes data(64, 0x11);
    for (ULONG type : {5u, 0xFFFFFFFFu}) {
        CipherContext context{};
        // The key is good and the refusal comes from the type alone. A transform called afterwards
        // has to do nothing, so the destination keeps its fill.
        ASSERT_FALSE(context.Setup(type, area.data(), 16));
        EXPECT_EQ(Transformed(context, true, data), Bytes(64, 0xEE)) << type;
        EXPECT_EQ(Transformed(context, false, data), Bytes(64, 0xEE)) << type;
    }
}

TEST(CipherContext, TypeNoneCopiesEvenBetweenOverlappingBuffers)
{
    CipherContext context{};
    // Type 0 takes a null key area, so Setup must not read the key before it looks at the type.
    ASSERT_TRUE(context.Setup(0, nullptr, 0));
    const Bytes data = RandomBytes().Next(100);
    EXPECT_EQ(Transformed(context, true, data, 5), data);
    EXPECT_EQ(Transformed(context, false, data, 5), data);

    Bytes buffer(120);
    std::copy(data.begin(), data.end(), buffer.begin());
    // The source is bytes 0 to 99 and the destination 20 to 119. A plain forward copy would
    // overwrite bytes 20 to 99 before reading them, so the copy has to handle overlap.
    context.Decrypt(buffer.data(), 0, 100, buffer.data() + 20);
    EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.end()), data);
}

TEST(CipherContext, AesGivesTheFips197KnownAnswers)
{
    for (const BlockVector& v : ReadBlockVectors("aes_fips197.txt")) {
        for (ULONG type : {2u, 3u}) {
            CipherContext context{};
            // The key area is a temporary that is gone when this statement ends, so the context
            // has to keep what it derived and not a pointer to the key.
            ASSERT_TRUE(context.Setup(type, KeyArea(v.Key).data(), ULONG(v.Key.size())));
            EXPECT_EQ(ToHex(Transformed(context, true, v.Plaintext)), ToHex(v.Ciphertext))
                << type << " " << ToHex(v.Key);
            EXPECT_EQ(ToHex(Transformed(context, false, v.Ciphertext)), ToHex(v.Plaintext))
                << type << " " << ToHex(v.Key);
        }
    }
}

// Whole random buffers against openssl, both directions.
TEST(CipherContext, BlockCiphersMatchOpenssl)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const struct {
        ULONG Type;
        ULONG KeyLength;
        const char* Openssl;
    } ciphers[] = {
        {2, 16, "aes-128-ecb"},
        {2, 24, "aes-192-ecb"},
        {3, 32, "aes-256-ecb"},
        {4, 16, "sm4-ecb"},
    };
    for (const auto& c : ciphers) {
        const Bytes key = random.Next(c.KeyLength);
        // This is 4099 blocks, an odd number, so a path that works in groups of blocks also has to
        // finish a remainder.
        const Bytes data = random.Next(65536 + 48);
        CipherContext context{};
        ASSERT_TRUE(context.Setup(c.Type, KeyArea(key).data(), c.KeyLength));
        const ULONG position = random.NextWord() & ~15u;
        EXPECT_EQ(Transformed(context, true, data, position), OpensslEcb(c.Openssl, key, data, true)) << c.Openssl;
        EXPECT_EQ(Transformed(context, false, data, position), OpensslEcb(c.Openssl, key, data, false)) << c.Openssl;
    }
}

TEST(CipherContext, TypeThreeEqualsTypeTwo)
{
    RandomBytes random;
    const Bytes area = KeyArea(random.Next(32));
    const Bytes data = random.Next(512);
    // The same area serves all three lengths, so each pass takes a longer prefix of it, and the
    // two types must agree on how much they take.
    for (ULONG keyLength : {16u, 24u, 32u}) {
        CipherContext two{}, three{};
        ASSERT_TRUE(two.Setup(2, area.data(), keyLength));
        ASSERT_TRUE(three.Setup(3, area.data(), keyLength));
        EXPECT_EQ(Transformed(two, true, data), Transformed(three, true, data));
        EXPECT_EQ(Transformed(two, false, data), Transformed(three, false, data));
    }
}

TEST(CipherContext, Sm4UsesOnlySixteenKeyBytes)
{
    RandomBytes random;
    // Byte 16 of the area is random and not zero padding, so a schedule that took in the
    // seventeenth byte would almost surely give other output.
    const Bytes area = KeyArea(random.Next(17));
    const Bytes data = random.Next(256);
    CipherContext sixteen{}, seventeen{};
    ASSERT_TRUE(sixteen.Setup(4, area.data(), 16));
    ASSERT_TRUE(seventeen.Setup(4, area.data(), 17));
    EXPECT_EQ(Transformed(sixteen, true, data), Transformed(seventeen, true, data));
}

// The bytes after the last whole block are neither read nor written.
TEST(CipherContext, PartialTrailingBlockIsUntouched)
{
    const Bytes area = KeyArea(Bytes(32, 0x24));
    // Twenty bytes are one whole block and four bytes more. The first 16 bytes of the result must
    // equal those of a 16-byte call, and the last four must keep the fill.
    const Bytes data(20, 0x55);
    for (ULONG type : {2u, 3u, 4u}) {
        CipherContext context{};
        ASSERT_TRUE(context.Setup(type, area.data(), 16));
        for (bool encrypt : {false, true}) {
            const Bytes full = Transformed(context, encrypt, Bytes(data.begin(), data.begin() + 16));
            const Bytes out = Transformed(context, encrypt, data);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), full) << type;
            EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(4, 0xEE)) << type;
        }
    }
}

// Round trips at arbitrary positions, in place as out of place; the block
// ciphers ignore the position and encipher equal blocks equally.
TEST(CipherContext, EveryTypeRoundTripsInPlaceAndOutOfPlace)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const Bytes area = KeyArea(random.Next(32));
    // The byte stream appears with key length 0 as well, which acts as one key byte, and with 7,
    // which does not divide 256.
    const struct {
        ULONG Type;
        ULONG KeyLength;
    } setups[] = {{0, 0}, {1, 0}, {1, 7}, {2, 16}, {2, 32}, {3, 24}, {4, 16}};
    for (const auto& s : setups) {
        CipherContext context{};
        ASSERT_TRUE(context.Setup(s.Type, area.data(), s.KeyLength));
        // The position is a multiple of 16 so that one value suits the block ciphers and the byte
        // stream alike. Decryption must be given the same position, because the byte stream's
        // output depends on it.
        const ULONG position = random.NextWord() & ~15u;
        const Bytes plain = random.Next(4096);
        const Bytes stored = Transformed(context, true, plain, position);
        EXPECT_EQ(Transformed(context, false, stored, position), plain) << s.Type;

        Bytes inPlace = plain;
        context.Encrypt(inPlace.data(), position, ULONG(inPlace.size()), inPlace.data());
        EXPECT_EQ(inPlace, stored) << s.Type;
        context.Decrypt(inPlace.data(), position, ULONG(inPlace.size()), inPlace.data());
        EXPECT_EQ(inPlace, plain) << s.Type;

        // Holds for the block ciphers alone: type 0 and the byte stream report a unit of 0. The
        // two equal halves must come out equal, and moving the position by 4096 must change
        // nothing.
        if (context.AlignmentUnit() == 16) {
            const Bytes halves(32, 0x6C);
            const Bytes out = Transformed(context, true, halves, 0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(out.begin() + 16, out.end())) << s.Type;
            EXPECT_EQ(Transformed(context, true, halves, position + 4096), out) << s.Type;
        }
    }
}

// A second key on the same context must not keep the first key's rows.
TEST(CipherContext, ByteStreamFollowsTheLatestKey)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    CipherContext context{};
    ASSERT_TRUE(context.Setup(1, KeyArea(random.Next(16)).data(), 16));
    const Bytes area = KeyArea(random.Next(16));
    ASSERT_TRUE(context.Setup(1, area.data(), 16));
    // The permutation is derived again outside the context, from the second key only, so rows kept
    // from the first key would give a mismatch.
    UCHAR s[256];
    StreamSetKey(s, area.data(), 16);
    const ULONG position = random.NextWord() & ~511u;
    // With 65536 bytes the second position byte takes all 256 values, so every row is used, not
    // just the first few.
    const Bytes plain = random.Next(65536);
    const Bytes stored = Transformed(context, true, plain, position);
    for (ULONG j = 0; j < plain.size(); ++j) {
        const ULONG p = position + j;
        // The shifts need no masks because the cast keeps the low 8 bits of the sum. For
        // 0x01020304, p >> 16 is 0x0102, and its upper 0x01 drops out, leaving 2 to be added to
        // the 1 from p >> 24.
        const UCHAR keystream = s[UCHAR(s[(p >> 8) & 0xFF] + s[p & 0xFF] + (p >> 16) + (p >> 24))];
        ASSERT_EQ(stored[j], plain[j] ^ keystream) << "byte " << j;
    }
}

TEST(CipherContext, SetupLeavesTheOtherTransformsAlone)
{
    const Bytes area = KeyArea(Bytes(32, 0x77));
    CipherContext context{};
    ASSERT_TRUE(context.Setup(4, area.data(), 16));
    // Setup adds to what the context already holds: after this call it has both the SM4 and the
    // AES schedules. The copies below are taken once both exist, so the later Setup for the byte
    // stream is the only thing that could change them.
    ASSERT_TRUE(context.Setup(2, area.data(), 16));
    const Sm4Context sm4 = context.Sm4Encrypt;
    const mbedtls_aes_context aes = context.AesEncrypt;
    ASSERT_TRUE(context.Setup(1, area.data(), 9));
    EXPECT_EQ(0, memcmp(&sm4, &context.Sm4Encrypt, sizeof sm4));
    EXPECT_EQ(0, memcmp(&aes, &context.AesEncrypt, sizeof aes));
}

TEST(CipherContext, WipeClearsEveryScheduleAndDisablesTheTransform)
{
    const Bytes area = KeyArea(Bytes(32, 0x5D));
    for (ULONG type : {1u, 2u, 4u}) {
        CipherContext context{};
        // All three kinds of schedule are filled first, then the last Setup selects the type under
        // test. Wipe must clear the schedules of the other types too, not just those of the
        // current one.
        ASSERT_TRUE(context.Setup(1, area.data(), 32));
        ASSERT_TRUE(context.Setup(2, area.data(), 32));
        ASSERT_TRUE(context.Setup(4, area.data(), 32));
        ASSERT_TRUE(context.Setup(type, area.data(), 32));
        context.Wipe();
        EXPECT_TRUE(AllZero(context.Permutation, sizeof context.Permutation));
        EXPECT_TRUE(AllZero(context.StreamRows, sizeof context.StreamRows));
        EXPECT_TRUE(AllZero(&context.AesEncrypt, sizeof context.AesEncrypt));
        EXPECT_TRUE(AllZero(&context.AesDecrypt, sizeof context.AesDecrypt));
        EXPECT_TRUE(AllZero(&context.Sm4Encrypt, sizeof context.Sm4Encrypt));
        EXPECT_TRUE(AllZero(&context.Sm4Decrypt, sizeof context.Sm4Decrypt));
        // A wiped context reports no unit and leaves destinations alone, like one whose type was
        // refused. Without this, a transform would run on with a zeroed schedule and write output.
        EXPECT_EQ(context.AlignmentUnit(), 0u);
        EXPECT_EQ(Transformed(context, true, Bytes(32, 1)), Bytes(32, 0xEE)) << type;
        EXPECT_EQ(Transformed(context, false, Bytes(32, 1)), Bytes(32, 0xEE)) << type;
        // Wiping is not final: the same context can be set up again, here with the same type and
        // key.
        ASSERT_TRUE(context.Setup(type, area.data(), 32)) << "a wiped context takes a new key";
    }
}

// Each bulk call saves the vector state once for whatever path runs below
// it; when the save fails, the portable paths give the same bytes.
TEST(CipherContext, VectorPathsRunInsideOneSaveAndFallBackWhenItFails)
{
    nt::Verifier verifier;
    verifier.ClearViolations();
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const struct {
        ULONG Type;
        ULONG KeyLength;
    } ciphers[] = {{1, 16}, {2, 16}, {2, 24}, {3, 32}, {4, 16}};
    for (const auto& c : ciphers) {
        CipherContext context{};
        ASSERT_TRUE(context.Setup(c.Type, KeyArea(random.Next(c.KeyLength)).data(), c.KeyLength));
        // The data is 256 blocks and 9 more, so there is a remainder after groups of 8 or 16
        // blocks.
        const Bytes data = random.Next(4096 + 16 * 9);
        const ULONG position = random.NextWord() & ~15u;
        for (bool encrypt : {true, false}) {
            // The reference comes from the same context while the save can succeed, and the second
            // call below must give equal bytes with the save failing.
            const Bytes expected = Transformed(context, encrypt, data, position);
            bool saveAttempted = false;
            // Without this flag the comparison would also pass if the context did not try to save
            // at all, and then the fallback would not have been tested.
            verifier.BeforeCall("KeSaveExtendedProcessorState", [&] { saveAttempted = true; });
            verifier.FailCall("KeSaveExtendedProcessorState", STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_EQ(Transformed(context, encrypt, data, position), expected) << "type " << c.Type;
            // The fault has to be gone before the next direction, whose reference run expects a
            // working save.
            verifier.ClearFaults();
            EXPECT_TRUE(saveAttempted) << "type " << c.Type;
        }
    }
    // The failed saves must not count as violations, and a vector path run without saved state
    // would be recorded here even if its bytes were right.
    EXPECT_EQ(verifier.Violations(), std::vector<std::string>{});
}

} // namespace

} // namespace test

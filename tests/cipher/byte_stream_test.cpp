#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "driver/cipher/byte_stream.h"
#include "driver/cipher/byte_stream_avx2.h"
#include "driver/cipher/byte_stream_avx512.h"
#include "driver/cipher/byte_stream_portable.h"
#include "driver/cipher/byte_stream_row.h"
#include "driver/processor/cpu_features.h"
#include "tests/cipher/vector_files.h"
#include "tests/support/random_bytes.h"

namespace test {

namespace {

// A permutation and the rows the transfers read.
struct Permutation {
    UCHAR S[256];
    Bytes Rows;

    // The rows are a snapshot of S: call this after S is filled and before any transfer that reads
    // Rows. Calling it again replaces the old rows.
    void BuildRows()
    {
        Rows.assign(StreamRowsLength, 0);
        StreamBuildRows(S, Rows.data());
    }
};

// The length is passed apart from the key bytes so that tests can use 0, or fewer bytes than the
// buffer holds. It must not exceed the size of the key buffer.
Permutation FromKey(const Bytes& key, ULONG keyLength)
{
    Permutation p{};
    StreamSetKey(p.S, key.data(), keyLength);
    p.BuildRows();
    return p;
}

// The output generator of RC4, which the disk cipher never uses: it checks
// that the key schedule left the permutation RC4 would have.
Bytes Rc4Keystream(Permutation p, size_t length)
{
    Bytes out;
    // The indices are bytes, so the additions below wrap at 256 as RC4 needs. The swaps alter the
    // by-value copy of the permutation, not the caller's, and Rows goes stale in that copy but is
    // not read.
    UCHAR i = 0, j = 0;
    for (size_t n = 0; n < length; ++n) {
        i = UCHAR(i + 1);
        j = UCHAR(j + p.S[i]);
        std::swap(p.S[i], p.S[j]);
        out.push_back(p.S[UCHAR(p.S[i] + p.S[j])]);
    }
    return out;
}

// K(p) written out as the formula reads.
UCHAR Keystream(const Permutation& p, ULONG position)
{
    // The two low bytes of the position go through S before they are added, the two high bytes are
    // added as they are, and the sum wraps at 256. With the identity permutation, 0x01020304 gives
    // 3 + 4 + 2 + 1 = 0x0A. With the reversed one, 252 + 251 + 2 + 1 = 506 wraps to 250, and
    // S[250] is 5.
    const UCHAR b0 = position & 0xFF, b1 = (position >> 8) & 0xFF, b2 = (position >> 16) & 0xFF, b3 = position >> 24;
    return p.S[UCHAR(p.S[b1] + p.S[b0] + b2 + b3)];
}

// Dispatch goes through StreamCrypt, while the other three name one implementation that is called
// directly.
enum class StreamPath { Dispatch, Portable, Avx2, Avx512Vbmi };

std::string StreamPathName(const testing::TestParamInfo<StreamPath>& info)
{
    switch (info.param) {
    case StreamPath::Dispatch:
        return "Dispatch";
    case StreamPath::Portable:
        return "Portable";
    case StreamPath::Avx2:
        return "Avx2";
    case StreamPath::Avx512Vbmi:
        return "Avx512Vbmi";
    }
    return "Unknown";
}

class StreamPathTest : public testing::TestWithParam<StreamPath> {
protected:
    // Dispatch and Portable run on any processor, so only the two vector paths can be skipped.
    void SetUp() override
    {
        if ((GetParam() == StreamPath::Avx2 && !CpuHasAvx2()) ||
            (GetParam() == StreamPath::Avx512Vbmi && !CpuHasAvx512Vbmi())) {
            GTEST_SKIP() << "this processor lacks the instructions of the path";
        }
    }

    // Hides the differing signatures: the AVX-512 path takes no rows, and StreamCrypt returns a
    // status that must be 0. The rows passed to the others must belong to p.S.
    VOID Crypt(const Permutation& p, ULONG position, ULONG length, const UCHAR* source, UCHAR* destination)
    {
        switch (GetParam()) {
        case StreamPath::Dispatch:
            EXPECT_EQ(StreamCrypt(p.S, p.Rows.data(), position, length, source, destination), 0);
            break;
        case StreamPath::Portable:
            StreamCryptPortable(p.S, p.Rows.data(), position, length, source, destination);
            break;
        case StreamPath::Avx2:
            StreamCryptAvx2(p.S, p.Rows.data(), position, length, source, destination);
            break;
        case StreamPath::Avx512Vbmi:
            StreamCryptAvx512Vbmi(p.S, position, length, source, destination);
            break;
        }
    }

    // With a zero input byte the result is the keystream byte itself, because the stream is
    // applied by XOR.
    UCHAR CryptByte(const Permutation& p, ULONG position, UCHAR byte)
    {
        UCHAR out = 0;
        Crypt(p, position, 1, &byte, &out);
        return out;
    }
};

// Two permutations are needed because the identity hides whether a position byte was looked up or
// added directly. At 0x00000100 and 0x00010000 the identity gives 1 both times, but the reversed
// permutation gives 2 for the first (254 + 255 wraps to 253) and 0 for the second (255 + 255 + 1
// wraps to 255).
TEST_P(StreamPathTest, WorkedExamplesOfTheKeystream)
{
    Permutation identity{}, reversed{};
    for (int i = 0; i < 256; ++i) {
        identity.S[i] = UCHAR(i);
        reversed.S[i] = UCHAR(255 - i);
    }
    identity.BuildRows();
    reversed.BuildRows();
    const struct {
        ULONG Position;
        UCHAR Identity;
        UCHAR Reversed;
    } examples[] = {
        {0x00000000, 0x00, 0x01}, {0x00000001, 0x01, 0x02}, {0x000000FF, 0xFF, 0x00}, {0x00000100, 0x01, 0x02},
        {0x00010000, 0x01, 0x00}, {0x01000000, 0x01, 0x00}, {0x01020304, 0x0A, 0x05}, {0xFFFFFFFF, 0xFC, 0x01},
    };
    for (const auto& e : examples) {
        EXPECT_EQ(CryptByte(identity, e.Position, 0), e.Identity) << std::hex << e.Position;
        EXPECT_EQ(CryptByte(reversed, e.Position, 0), e.Reversed) << std::hex << e.Position;
    }
}

// Runs that start and end inside a row, cover whole rows, pass 2^32, and
// read every row of the key (positions 0 to 65535 select row S[b1]).
TEST_P(StreamPathTest, MatchesTheKeystreamFormula)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const Permutation p = FromKey(random.Next(16), 16);
    // The run of 300 bytes from 0xFFFFFEFD takes 3 bytes to finish a row, then a full row of 256,
    // then 41 bytes from position 0 after the wrap. The last run crosses 0x01000000 after 123
    // bytes, where the third position byte returns to 0 and the top byte goes up by one.
    const struct {
        ULONG Position;
        ULONG Length;
    } runs[] = {
        {0, 0},
        {0, 1},
        {0, 256},
        {0, 4096},
        {0x7F, 255},
        {0x7F, 1000},
        {0xFFFFFF00 - 3, 300},
        {0xFFFFFFFE, 4},
        {0xFFFFF000 + 17, 8000},
        {random.NextWord(), 5000},
        {0, 65536 + 300},
        {0x00FFFF85, 70000},
    };
    for (const auto& run : runs) {
        const Bytes source = random.Next(run.Length);
        Bytes destination(run.Length, 0xEE);
        Crypt(p, run.Position, run.Length, source.data(), destination.data());
        // The position is a 32-bit sum, so it wraps to 0 past 0xFFFFFFFF, which the transfer has
        // to do as well.
        for (ULONG j = 0; j < run.Length; ++j) {
            ASSERT_EQ(destination[j], source[j] ^ Keystream(p, run.Position + j))
                << "run at " << std::hex << run.Position << ", byte " << std::dec << j;
        }

        Bytes inPlace = source;
        Crypt(p, run.Position, run.Length, inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, destination);
        // XOR with the same keystream undoes itself, so the one function serves both directions as
        // long as the position is the same.
        Crypt(p, run.Position, run.Length, inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, source) << "applying the stream twice gives the input back";
    }
}

TEST_P(StreamPathTest, OneCallEqualsOneCallPerByte)
{
    const Permutation p = FromKey(FromHex("0102030405"), 5);
    // The first 128 bytes lie before the wrap and the other 472 after it. In the loop the sum is
    // computed as size_t and cut back to 32 bits to follow the same wrap.
    const ULONG start = 0xFFFFFF80;
    Bytes source(600);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = UCHAR(i * 31);
    }
    Bytes whole(source.size());
    Crypt(p, start, ULONG(source.size()), source.data(), whole.data());
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(whole[i], CryptByte(p, ULONG(start + i), source[i])) << i;
    }
}

// Many transfers of every shape the disk sends and some it does not: starts on
// sector, row and word boundaries and between them, near the wrap at 2^32,
// lengths from nothing to several rows, each byte checked against the formula
// and against the portable path, out of place and in place.
TEST_P(StreamPathTest, AgreesWithTheFormulaAndThePortablePathOnManyTransfers)
{
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    const Permutation p = FromKey(random.Next(32), 32);
    // The shapes come from the seed the trace prints, so one number identifies both the data and
    // the transfers of a failing run.
    std::mt19937 shapes(uint32_t(random.Seed()));
    const ULONG starts[] = {0, 1, 7, 8, 31, 32, 33, 255};
    size_t wrapped = 0;
    size_t startingInsideARow = 0;
    for (int n = 0; n < 400; ++n) {
        ULONG position = random.NextWord();
        // The remainder 3 has no case and keeps the fully random position.
        switch (n % 4) {
        case 0:
            position &= ~ULONG(511);
            break;
        case 1:
            position = (position & ~ULONG(255)) | starts[shapes() % std::size(starts)];
            break;
        case 2:
            // Starts within the last 2048 bytes before the wrap, so that many of these transfers
            // run past it.
            position = 0xFFFFFFFF - shapes() % 2048;
            break;
        }
        // A multiple of 8 is also a multiple of 4, so the whole-sector lengths, 512 to 4096, go
        // with sector-aligned starts. The other lengths run from 0 to 2099.
        const ULONG length = n % 8 == 0 ? 512 * (1 + shapes() % 8) : shapes() % 2100;
        const Bytes source = random.Next(length);

        Bytes outOfPlace(length, 0xEE);
        Crypt(p, position, length, source.data(), outOfPlace.data());
        for (ULONG j = 0; j < length; ++j) {
            ASSERT_EQ(outOfPlace[j], source[j] ^ Keystream(p, position + j))
                << "transfer at " << std::hex << position << ", length " << std::dec << length << ", byte " << j;
        }
        // The fill differs from the 0xEE above, so a byte that both paths failed to write would
        // not compare equal.
        Bytes portable(length, 0x11);
        StreamCryptPortable(p.S, p.Rows.data(), position, length, source.data(), portable.data());
        ASSERT_EQ(outOfPlace, portable) << std::hex << position << " " << std::dec << length;

        Bytes inPlace = source;
        Crypt(p, position, length, inPlace.data(), inPlace.data());
        ASSERT_EQ(inPlace, outOfPlace) << std::hex << position << " " << std::dec << length;
        // A transfer wrapped if its last position is below its first: 32 bytes from 0xFFFFFFF0 end
        // at 0x0F. Length 0 is excluded because length - 1 would make the last position fall
        // before the first and count as a wrap.
        wrapped += length > 0 && position + length - 1 < position;
        startingInsideARow += length > 0 && position % StreamRowLength != 0;
    }
    // These minimums make the test fail if a change to the shapes stops producing the hard cases.
    EXPECT_GT(wrapped, 20u);
    EXPECT_GT(startingInsideARow, 100u);
}

INSTANTIATE_TEST_SUITE_P(Paths, StreamPathTest,
                         testing::Values(StreamPath::Dispatch, StreamPath::Portable, StreamPath::Avx2,
                                         StreamPath::Avx512Vbmi),
                         StreamPathName);

TEST(StreamKeySchedule, IsTheKeyScheduleOfRc4)
{
    const std::vector<KeystreamVector> vectors = ReadKeystreamVectors("rc4_rfc6229.txt");
    ASSERT_FALSE(vectors.empty());
    for (const KeystreamVector& v : vectors) {
        // The 4112 bytes are just enough for a 16-byte sample at offset 4096.
        const Bytes keystream = Rc4Keystream(FromKey(v.Key, ULONG(v.Key.size())), 4112);
        for (const auto& [offset, expected] : v.Samples) {
            EXPECT_EQ(ToHex(Bytes(keystream.begin() + offset, keystream.begin() + offset + 16)), ToHex(expected))
                << "key " << ToHex(v.Key) << " offset " << offset;
        }
    }
}

TEST(StreamKeySchedule, LengthZeroActsAsTheFirstKeyByte)
{
    for (UCHAR first : {0x00, 0x5A, 0xFF}) {
        // The remaining bytes are 0x33, unlike any first byte tried, so a schedule that went on to
        // a second key byte would be noticed.
        Bytes area(256, 0x33);
        area[0] = first;
        EXPECT_EQ(0, memcmp(FromKey(area, 0).S, FromKey(area, 1).S, 256)) << int(first);
    }
}

TEST(StreamKeySchedule, KeyOf256BytesUsesEachByteOnce)
{
    const Bytes shortKey = FromHex("0102030405060708090a0b0c0d0e0f10");
    Bytes area;
    for (int i = 0; i < 16; ++i) {
        area.insert(area.end(), shortKey.begin(), shortKey.end());
    }
    // Repeating a 16-byte key to 256 bytes walks the same key bytes...
    EXPECT_EQ(0, memcmp(FromKey(area, 256).S, FromKey(shortKey, 16).S, 256));
    // ...and the last byte of the area takes part.
    Bytes changed = area;
    // Only index 255 differs. A length of 256 must therefore give another permutation, while a
    // length of 255 stops short of that byte and gives the same one.
    changed[255] ^= 1;
    EXPECT_NE(0, memcmp(FromKey(area, 256).S, FromKey(changed, 256).S, 256));
    EXPECT_EQ(0, memcmp(FromKey(area, 255).S, FromKey(changed, 255).S, 256));
}

} // namespace

} // namespace test

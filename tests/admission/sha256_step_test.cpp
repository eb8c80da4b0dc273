// The two compression steps behind the image check's SHA-256: the
// processor's SHA instructions and the crypto library's own routine. Each
// must give the standard's digests, and the two must agree on any state and
// block; the library interface over large messages must agree with openssl.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/library_hooks/sha256_process.h"
#include "driver/library_hooks/sha256_shani.h"
#include "driver/processor/cpu_features.h"
#include "driver/processor/vector_state.h"
#include "nt/verifier.h"
#include "tests/support/random_bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/status_assertions.h"

namespace test {
namespace {

enum class Step { Library, ShaNi };

// SHA-256's starting state, used by Digest before the first block.
constexpr ULONG InitialState[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                   0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

class Sha256StepTest : public testing::TestWithParam<Step> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs.
        if (GetParam() == Step::ShaNi && !CpuHasShaNi()) {
            GTEST_SKIP() << "this processor has no SHA instructions";
        }
        // Saved once here, so every step call in the test body is covered without a save for each
        // block.
        ASSERT_STATUS(vectorState_.Save(VectorStateSse), STATUS_SUCCESS);
        // Drops whatever was recorded up to now, so TearDown judges only what follows.
        verifier_.ClearViolations();
    }

    void TearDown() override { EXPECT_EQ(verifier_.Violations(), std::vector<std::string>{}); }

    // Runs one 64-byte block through the step under test and updates the state in place. The
    // library's routine works on a context, so the state is copied in and out; if it fails, the
    // assertion returns before the copy back and the state stays as it was.
    void Process(ULONG* state, const UCHAR* block)
    {
        if (GetParam() == Step::ShaNi) {
            Sha256ProcessShaNi(state, block, 1);
        } else {
            mbedtls_sha256_context context{};
            std::memcpy(context.state, state, sizeof context.state);
            ASSERT_EQ(LibrarySha256Process(&context, block), 0);
            std::memcpy(state, context.state, sizeof context.state);
        }
    }

    // The standard's padding of a short message, then the digest as hex.
    std::string Digest(const std::string& message)
    {
        Bytes padded(message.begin(), message.end());
        padded.push_back(0x80);
        // Stops 8 bytes short of a block's end to leave room for the length. "abc" with its 0x80
        // is 4 bytes and is filled to 56, giving one block; a 56-byte message is 57 by now and is
        // filled to 120, giving two.
        while (padded.size() % 64 != 56) {
            padded.push_back(0);
        }
        // The length is in bits and goes in high byte first: for "abc" it is 24, so seven zero
        // bytes and then 0x18.
        const uint64_t bits = uint64_t(message.size()) * 8;
        for (int shift = 56; shift >= 0; shift -= 8) {
            padded.push_back(UCHAR(bits >> shift));
        }
        ULONG state[8];
        std::memcpy(state, InitialState, sizeof state);
        for (size_t offset = 0; offset < padded.size(); offset += 64) {
            Process(state, padded.data() + offset);
        }
        Bytes digest;
        // The words are written high byte first whatever the processor's own order: 0xBA7816BF
        // becomes ba 78 16 bf.
        for (ULONG word : state) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                digest.push_back(UCHAR(word >> shift));
            }
        }
        return ToHex(digest);
    }

    SavedVectorState vectorState_;
    nt::Verifier verifier_;
};

TEST_P(Sha256StepTest, GivesTheFips180Digests)
{
    EXPECT_EQ(Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long, so its padding needs a second block and the state carried
    // from the first is tested too.
    EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_P(Sha256StepTest, AgreesWithTheOtherStepOnRandomStatesAndBlocks)
{
    // SetUp skips only the ShaNi parameter on such a processor; the Library one gets here and
    // would have nothing to compare with.
    if (!CpuHasShaNi()) {
        GTEST_SKIP() << "only one step runs here";
    }
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        ULONG state[8];
        for (ULONG& word : state) {
            word = random.NextWord();
        }
        const Bytes block = random.Next(64);
        ULONG ours[8];
        std::memcpy(ours, state, sizeof ours);
        Process(ours, block.data());
        mbedtls_sha256_context other{};
        std::memcpy(other.state, state, sizeof other.state);
        // Runs whichever step Process did not, from the same starting state, so each parameter
        // compares the pair.
        if (GetParam() == Step::ShaNi) {
            LibrarySha256Process(&other, block.data());
        } else {
            Sha256ProcessShaNi(other.state, block.data(), 1);
        }
        ASSERT_EQ(std::memcmp(ours, other.state, sizeof ours), 0) << "round " << round;
        ++compared;
    }
    EXPECT_EQ(compared, 2000);
}

INSTANTIATE_TEST_SUITE_P(Steps, Sha256StepTest, testing::Values(Step::Library, Step::ShaNi),
                         [](const testing::TestParamInfo<Step>& info) {
                             // Test names allow only letters, digits and underscores, and the
                             // names in a suite must differ.
                             return info.param == Step::ShaNi ? std::string("ShaNi") : std::string("Library");
                         });

// The library's interface, with whichever step this processor takes, over
// lengths that end inside a block, on one, and across many.
TEST(Sha256Interface, MatchesOpensslOverLongMessages)
{
    SavedVectorState vectorState;
    ASSERT_STATUS(vectorState.Save(Sha256VectorState()), STATUS_SUCCESS);
    RandomBytes random;
    SCOPED_TRACE("seed " + std::to_string(random.Seed()));
    // 55 bytes is the longest message whose 0x80 and 8-byte length still fit in one block (55 + 1
    // + 8 = 64); 56 spills into a second. 65537 is 1024 blocks and one byte, and 3 << 20 is 3 MiB.
    for (size_t length : {0, 55, 56, 64, 1000, 65537, 3 << 20}) {
        const Bytes message = random.Next(length);
        UCHAR digest[32];
        mbedtls_sha256_context context;
        mbedtls_sha256_init(&context);
        // The 0 selects SHA-256; 1 would select SHA-224.
        mbedtls_sha256_starts(&context, 0);
        mbedtls_sha256_update(&context, message.data(), message.size());
        mbedtls_sha256_finish(&context, digest);
        mbedtls_sha256_free(&context);
        // The message goes in on standard input, and -binary gives the raw 32 bytes.
        const ProgramResult openssl = RunProgram({"openssl", "dgst", "-sha256", "-binary"}, message);
        ASSERT_EQ(openssl.ExitStatus, 0) << openssl.Errors;
        EXPECT_EQ(ToHex(Bytes(digest, digest + 32)), ToHex(openssl.Output)) << length << " bytes";
    }
}

} // namespace

} // namespace test

// The crypto library's calloc and free: untagged pool, zero-filled, and
// refusals that never reach the pool.
#include "driver/library_hooks/library_memory.h"

#include "nt/verifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

struct PoolBlock {
    size_t size;
    ULONG tag;
};

// Matches only a block that starts at exactly this address; a pointer into the middle of one gives
// nullopt.
std::optional<PoolBlock> FindPoolBlock(const nt::Verifier& verifier, const void* wanted)
{
    std::optional<PoolBlock> found;
    verifier.ForEachPoolBlock([&](const void* block, size_t size, ULONG tag) {
        if (block == wanted) {
            found = PoolBlock{size, tag};
        }
    });
    return found;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

class LibraryMemory : public testing::Test {
protected:
    // Disarms first, so a failure that a test armed and never used does not stay behind.
    // Violations fail the test here even when its own checks passed, printed one to a line.
    void TearDown() override
    {
        verifier.ClearFaults();
        EXPECT_TRUE(verifier.Violations().empty()) << Joined(verifier.Violations());
        verifier.ClearViolations();
    }

    nt::Verifier verifier;
};

TEST_F(LibraryMemory, AllocatesZeroFilledUntaggedBlocksOfCountTimesSize)
{
    struct Case {
        SIZE_T count;
        SIZE_T size;
    };
    // The sizes include a product that is no multiple of a pointer's size, 7 x 13 = 91 bytes, and
    // 4096 bytes asked for both ways round.
    for (const Case& c : {Case{1, 1}, Case{7, 13}, Case{1, 4096}, Case{4096, 1}, Case{3, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        const size_t before = verifier.LivePoolBlocks();
        auto* block = static_cast<const UCHAR*>(LibraryCalloc(c.count, c.size));
        ASSERT_NE(block, nullptr);

        const auto entry = FindPoolBlock(verifier, block);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->size, c.count * c.size);
        EXPECT_EQ(entry->tag, 0u);
        // Counting the nonzero bytes gives one failure for the block instead of one for each byte.
        SIZE_T nonZero = 0;
        for (SIZE_T i = 0; i < c.count * c.size; ++i) {
            nonZero += block[i] != 0 ? 1 : 0;
        }
        EXPECT_EQ(nonZero, 0u);

        LibraryFree(const_cast<UCHAR*>(block));
        EXPECT_EQ(verifier.LivePoolBlocks(), before);
    }
}

TEST_F(LibraryMemory, OverflowingProductIsRefusedWithoutAskingThePool)
{
    constexpr SIZE_T max = SIZE_MAX;
    // Half the bits of SIZE_T: with 8-byte sizes this is 2^32, and half x half is 2^64, which
    // wraps to 0. So does (max / 2 + 1) x 2, while max x 2 wraps to max - 1 and max x max to 1. An
    // unchecked product could thus ask for a tiny block and succeed.
    constexpr SIZE_T half = SIZE_T{1} << (sizeof(SIZE_T) * 4);
    struct Case {
        SIZE_T count;
        SIZE_T size;
    };
    for (const Case& c : {Case{max, 2}, Case{2, max}, Case{max / 2 + 1, 2}, Case{half, half}, Case{max, max}}) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        // An armed failure that stays undelivered shows the pool was not asked.
        verifier.FailAllocation(1);
        EXPECT_EQ(LibraryCalloc(c.count, c.size), nullptr);
        EXPECT_FALSE(verifier.AllocationFailureDelivered());
        verifier.ClearFaults();
    }
}

TEST_F(LibraryMemory, ExhaustedPoolGivesNull)
{
    // 4 x 4 cannot overflow, so the null has to come from the pool's refusal, which the delivered
    // failure confirms.
    verifier.FailAllocation(1);
    EXPECT_EQ(LibraryCalloc(4, 4), nullptr);
    EXPECT_TRUE(verifier.AllocationFailureDelivered());
}

TEST_F(LibraryMemory, ReleaseIgnoresNull)
{
    const size_t before = verifier.LivePoolBlocks();
    LibraryFree(nullptr);
    EXPECT_EQ(verifier.LivePoolBlocks(), before);
}

} // namespace

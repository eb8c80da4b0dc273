// Saving and restoring the extended processor state as NT does it, and the
// verifier's view of it: saves nest, are undone in reverse order on their
// own thread, and vector use needs the state it touches saved.
#include "nt/verifier.h"
#include "ntkernel.h"
#include "tests/support/status_assertions.h"

#include <gmock/gmock.h>

#include <cstring>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ExtendedStateTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running; this holds for the whole
    // fixture, including the tests that touch SSE state alone.
    void SetUp() override
    {
        if (RtlGetEnabledExtendedFeatures(XSTATE_MASK_AVX) == 0) {
            GTEST_SKIP() << "the system has not enabled the AVX state here";
        }
        verifier.ClearViolations();
    }

    void TearDown() override
    {
        verifier.ClearFaults();
        verifier.ClearViolations();
    }

    // Empties the list as it reads it, so each expectation sees just the reports made since the
    // previous call and ElementsAre can demand an exact match.
    std::vector<std::string> TakeViolations()
    {
        std::vector<std::string> violations = verifier.Violations();
        verifier.ClearViolations();
        return violations;
    }

    // The kernel calls in the tests are not handed this object, yet their reports are read from
    // it, so it has to be alive before the first save.
    nt::Verifier verifier;
};

TEST_F(ExtendedStateTest, NestedSavesCoverTheirUnionUntilRestored)
{
    XSTATE_SAVE outer{}, inner{};
    ASSERT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE, &outer), STATUS_SUCCESS);
    // The inner mask names AVX alone. The combined use below passes because the outer save, still
    // open, contributes the SSE part.
    ASSERT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &inner), STATUS_SUCCESS);
    VfNoteExtendedStateUse(XSTATE_MASK_LEGACY_SSE | XSTATE_MASK_AVX);
    EXPECT_THAT(TakeViolations(), IsEmpty());

    // Undoing the inner save takes away AVX coverage and nothing else: SSE use stays quiet, AVX
    // use is reported.
    KeRestoreExtendedProcessorState(&inner);
    VfNoteExtendedStateUse(XSTATE_MASK_LEGACY_SSE);
    EXPECT_THAT(TakeViolations(), IsEmpty());
    VfNoteExtendedStateUse(XSTATE_MASK_AVX);
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("had not saved")));

    // With no save left open, even the SSE use that passed a moment ago is reported.
    KeRestoreExtendedProcessorState(&outer);
    VfNoteExtendedStateUse(XSTATE_MASK_LEGACY_SSE);
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("had not saved")));
}

TEST_F(ExtendedStateTest, RestoresOutOfOrderTwiceOrUnsavedAreReported)
{
    XSTATE_SAVE outer{}, inner{}, never{};
    ASSERT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE, &outer), STATUS_SUCCESS);
    ASSERT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE, &inner), STATUS_SUCCESS);
    // The inner save is on top, so this restore is reported and leaves the outer one open. That is
    // why the same two restores in the right order pass without a report afterwards.
    KeRestoreExtendedProcessorState(&outer);
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("not the last one this thread saved")));
    KeRestoreExtendedProcessorState(&inner);
    KeRestoreExtendedProcessorState(&outer);
    EXPECT_THAT(TakeViolations(), IsEmpty());
    // Outer has been undone by now and never was not saved at all; the two calls together must
    // give two reports.
    KeRestoreExtendedProcessorState(&outer);
    KeRestoreExtendedProcessorState(&never);
    EXPECT_EQ(TakeViolations().size(), 2u);
}

TEST_F(ExtendedStateTest, StateSavedOnAnotherThreadCoversNothingHere)
{
    XSTATE_SAVE save{};
    ASSERT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE, &save), STATUS_SUCCESS);
    // The new thread has no save of its own, so its vector use is reported first and its restore
    // of the other thread's save second. Joining before the check makes both reports complete.
    std::thread([&] {
        VfNoteExtendedStateUse(XSTATE_MASK_LEGACY_SSE);
        KeRestoreExtendedProcessorState(&save);
    }).join();
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("had not saved"), HasSubstr("saved by another thread")));
    // The refused restore left the save open, so the thread that made it can still undo it without
    // a report.
    KeRestoreExtendedProcessorState(&save);
    EXPECT_THAT(TakeViolations(), IsEmpty());
}

#if defined(__i386__) || defined(__x86_64__)
// Fills ymm0-7 with pattern; reads them back into registers.
__attribute__((target("avx"))) void FillVectorRegisters(const unsigned char (&pattern)[32])
{
    // The clobber list tells the compiler that these registers change, so it keeps no live value
    // in them across the block.
    __asm__ volatile(
        "vmovdqu %0, %%ymm0\n vmovdqu %0, %%ymm1\n vmovdqu %0, %%ymm2\n vmovdqu %0, %%ymm3\n"
        "vmovdqu %0, %%ymm4\n vmovdqu %0, %%ymm5\n vmovdqu %0, %%ymm6\n vmovdqu %0, %%ymm7"
        :
        : "m"(pattern)
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

// Each register goes to its own row of 32 bytes, ymm3 for example to offset 3 * 32 = 96. The array
// is passed as a bare address, so the "memory" clobber is what tells the compiler that its
// contents change.
__attribute__((target("avx"))) void ReadVectorRegisters(unsigned char (&registers)[8][32])
{
    __asm__ volatile(
        "vmovdqu %%ymm0, 0(%0)\n vmovdqu %%ymm1, 32(%0)\n vmovdqu %%ymm2, 64(%0)\n"
        "vmovdqu %%ymm3, 96(%0)\n vmovdqu %%ymm4, 128(%0)\n vmovdqu %%ymm5, 160(%0)\n"
        "vmovdqu %%ymm6, 192(%0)\n vmovdqu %%ymm7, 224(%0)"
        :
        : "r"(registers)
        : "memory");
}

// Vector code leaves key schedules in the registers; the restore takes them
// back to what the thread had before its save, as NT does.
TEST_F(ExtendedStateTest, RestoreTakesBackWhatVectorCodeLeftInTheRegisters)
{
    unsigned char pattern[32];
    for (unsigned i = 0; i < sizeof pattern; ++i) {
        // No two bytes are alike, since 7 * i reaches at most 217 and never wraps: byte 0 is 0xA5,
        // byte 1 is 0xA5 ^ 7 = 0xA2.
        pattern[i] = static_cast<unsigned char>(0xA5 ^ (7 * i));
    }
    struct Case {
        const char* name;
        ULONG64 mask;
        size_t compared; // bytes of each register the mask covers
    };
    // The SSE row compares the low 16 bytes alone. Its mask does not cover the upper halves, and a
    // difference there would make memcmp nonzero and hide a leftover in the lower half.
    for (const Case& row :
         {Case{"SSE", XSTATE_MASK_LEGACY_SSE, 16}, Case{"AVX", XSTATE_MASK_LEGACY_SSE | XSTATE_MASK_AVX, 32}}) {
        SCOPED_TRACE(row.name);
        XSTATE_SAVE save{};
        ASSERT_STATUS(KeSaveExtendedProcessorState(row.mask, &save), STATUS_SUCCESS);
        FillVectorRegisters(pattern);
        KeRestoreExtendedProcessorState(&save);
        unsigned char registers[8][32];
        // Read directly after the restore, because other code run in between could change the
        // registers and spoil the result.
        ReadVectorRegisters(registers);
        for (int r = 0; r < 8; ++r) {
            // The earlier register contents are not recorded, so the check is that the pattern is
            // gone, not that a particular value came back.
            EXPECT_NE(memcmp(registers[r], pattern, row.compared), 0)
                << "ymm" << r << " kept what the vector code left";
        }
    }
    EXPECT_THAT(TakeViolations(), IsEmpty());
}
#endif

TEST_F(ExtendedStateTest, ThreadEndingWithAnOpenSaveIsReported)
{
    std::thread([] {
        // Static, so that the storage outlives the thread that ends with the save still open.
        static XSTATE_SAVE save{};
        KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE, &save);
    }).join();
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("never restored")));
}

TEST_F(ExtendedStateTest, FeaturesTheSystemHasNotEnabledAreRefusedByTheVerifier)
{
    constexpr ULONG64 unknown = 1ULL << 61;
    // The query answers with the enabled part of the mask it is given: the legacy bits come back,
    // bit 61 does not.
    EXPECT_EQ(RtlGetEnabledExtendedFeatures(XSTATE_MASK_LEGACY | unknown), XSTATE_MASK_LEGACY);
    XSTATE_SAVE save{};
    // The save itself succeeds despite the unknown bit; the refusal shows only as a report. It is
    // restored all the same, so that no open save adds a second one.
    ASSERT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE | unknown, &save), STATUS_SUCCESS);
    KeRestoreExtendedProcessorState(&save);
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("not enabled")));
}

TEST_F(ExtendedStateTest, FailedSaveHoldsNothing)
{
    // Makes the save fail on demand. The use that follows counts as unsaved, which catches a
    // caller that ignores the status and goes on to vector code.
    verifier.FailCall("KeSaveExtendedProcessorState", STATUS_INSUFFICIENT_RESOURCES);
    XSTATE_SAVE save{};
    EXPECT_STATUS(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE, &save), STATUS_INSUFFICIENT_RESOURCES);
    VfNoteExtendedStateUse(XSTATE_MASK_LEGACY_SSE);
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("had not saved")));
}

TEST_F(ExtendedStateTest, FloatingPointSaveCoversTheLegacyStateOnly)
{
    KFLOATING_SAVE save{};
    ASSERT_STATUS(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    VfNoteExtendedStateUse(XSTATE_MASK_LEGACY_SSE);
    EXPECT_THAT(TakeViolations(), IsEmpty());
    // The floating-point save is still open here, but it does not extend to AVX.
    VfNoteExtendedStateUse(XSTATE_MASK_AVX);
    EXPECT_THAT(TakeViolations(), ElementsAre(HasSubstr("had not saved")));
    EXPECT_STATUS(KeRestoreFloatingPointState(&save), STATUS_SUCCESS);
    EXPECT_THAT(TakeViolations(), IsEmpty());

    // Armed only after the first save has been undone; the failed one needs no restore.
    verifier.FailCall("KeSaveFloatingPointState", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_STATUS(KeSaveFloatingPointState(&save), STATUS_INSUFFICIENT_RESOURCES);
}

} // namespace

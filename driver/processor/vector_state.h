// Vector code in the kernel runs only while the thread has the extended
// processor state it touches saved. A bulk call saves it once through
// SavedVectorState; each vector path announces, as it starts, what it uses.
#pragma once

#include "ntkernel.h"

// The register state a vector path touches, as extended-state mask bits.
// Code built for legacy SSE leaves the upper halves of the wider registers
// alone; VEX-encoded code clears them, so it needs the AVX state too.
constexpr ULONG64 VectorStateSse = XSTATE_MASK_LEGACY_SSE;
constexpr ULONG64 VectorStateAvx = XSTATE_MASK_LEGACY_SSE | XSTATE_MASK_AVX;
constexpr ULONG64 VectorStateAvx512 = VectorStateAvx | XSTATE_MASK_AVX512;

// Called by a vector path before its first vector instruction, once per
// bulk call. Where the platform has a verifier it checks that the state is
// saved; against the real kernel this is nothing.
inline VOID AnnounceVectorUse(ULONG64 mask)
{
#if defined(NT_VERIFIER_EXTENDED_STATE_HOOK)
    VfNoteExtendedStateUse(mask);
#else
    UNREFERENCED_PARAMETER(mask);
#endif
}

// The saved state of one bulk call, restored when the object goes.
class SavedVectorState final {
public:
    SavedVectorState() = default;
    ~SavedVectorState();
    SavedVectorState(const SavedVectorState&) = delete;
    SavedVectorState& operator=(const SavedVectorState&) = delete;

    // Saves the features of mask that the system has enabled. Nothing to
    // save succeeds at once. On failure nothing is held and no vector path
    // may run.
    NTSTATUS Save(ULONG64 mask);

private:
    XSTATE_SAVE State{};
    BOOLEAN Held = FALSE;
};

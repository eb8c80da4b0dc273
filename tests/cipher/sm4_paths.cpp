/*
 * Runs SM4 blocks through one chosen implementation, so that a test can compare each with answers
 * from elsewhere. A run first saves the vector state its path needs, then calls either the
 * dispatching Sm4CryptEcb or one block function directly. The direct calls ask nothing about the
 * processor, so a caller checks Sm4PathSupported first.
 */
#include "tests/cipher/sm4_paths.h"

#include <gtest/gtest.h>

#include "driver/cipher/sm4.h"
#include "driver/cipher/sm4_aesni_avx2.h"
#include "driver/cipher/sm4_gfni_avx512.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/processor/cpu_features.h"
#include "driver/processor/vector_state.h"
#include "tests/support/status_assertions.h"

bool Sm4PathSupported(Sm4Path path)
{
    switch (path) {
    case Sm4Path::AesniAvx2:
        return CpuHasAesniAvx2();
    case Sm4Path::GfniAvx512:
        return CpuHasGfniAvx512();
    // Dispatch and Portable ask for no particular instructions.
    default:
        return true;
    }
}

std::string Sm4PathName(Sm4Path path)
{
    switch (path) {
    case Sm4Path::Dispatch:
        return "Dispatch";
    case Sm4Path::Portable:
        return "Portable";
    case Sm4Path::AesniAvx2:
        return "AesniAvx2";
    case Sm4Path::GfniAvx512:
        return "GfniAvx512";
    }
    return "Unknown";
}

VOID Sm4CryptWithPath(Sm4Path path, const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    // As the cipher context does around every bulk call, with the state the
    // path itself needs (the dispatch says what it needs).
    ULONG64 state = 0;
    switch (path) {
    case Sm4Path::Dispatch:
        state = Sm4VectorState();
        break;
    case Sm4Path::Portable:
        break;
    case Sm4Path::AesniAvx2:
        state = VectorStateAvx;
        break;
    case Sm4Path::GfniAvx512:
        state = VectorStateAvx512;
        break;
    }
    // Declared outside both switches so that it lives until the cipher call below has returned.
    SavedVectorState vectorState;
    EXPECT_STATUS(vectorState.Save(state), STATUS_SUCCESS);
    switch (path) {
    case Sm4Path::Dispatch: {
        // Only the round keys are filled in and Mode stays zero. Sm4CryptEcb takes its length in
        // bytes, so 37 blocks become 592.
        Sm4Context context{};
        memcpy(context.RoundKeys, roundKeys, sizeof context.RoundKeys);
        Sm4CryptEcb(&context, 1, LONG(16 * blocks), input, output);
        break;
    }
    case Sm4Path::Portable:
        Sm4CryptBlocksPortable(roundKeys, blocks, input, output);
        break;
    case Sm4Path::AesniAvx2:
        Sm4CryptBlocksAesniAvx2(roundKeys, blocks, input, output);
        break;
    case Sm4Path::GfniAvx512:
        Sm4CryptBlocksGfniAvx512(roundKeys, blocks, input, output);
        break;
    }
}

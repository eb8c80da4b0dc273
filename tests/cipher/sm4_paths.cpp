/*
 * Runs whole 16-byte SM4 blocks through one chosen implementation, so a parameterised test can
 * make the same call for each. The vector branch does not check the processor itself, so callers
 * must ask Sm4PathSupported first.
 */
#include "tests/cipher/sm4_paths.h"

#include <gtest/gtest.h>

#include "driver/cipher/cpu_features.h"
#include "driver/cipher/sm4.h"
#include "driver/cipher/sm4_aesni_avx2.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/cipher/vector_state.h"
#include "tests/support/status_assertions.h"

bool Sm4PathSupported(Sm4Path path)
{
    return path != Sm4Path::AesniAvx2 || CpuHasAesniAvx2();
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
    }
    return "Unknown";
}

VOID Sm4CryptWithPath(Sm4Path path, const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    // As the cipher context does around every bulk call.
    SavedVectorState vectorState;
    // EXPECT records a failed save, but the blocks are still processed.
    EXPECT_STATUS(vectorState.Save(VectorStateAvx), STATUS_SUCCESS);
    switch (path) {
    case Sm4Path::Dispatch: {
        // Only the round keys are filled in, and Mode stays zero. The length is in bytes, so 16 *
        // blocks must fit in a LONG.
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
    }
}

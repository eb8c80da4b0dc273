#include "driver/cipher/sm4.h"

#include "driver/cipher/sm4_aesni_avx2.h"
#include "driver/cipher/sm4_gfni_avx512.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/cipher/sm4_tables.h"
#include "driver/processor/cpu_features.h"
#include "driver/processor/vector_state.h"

namespace {

VOID ExpandKey(const UCHAR* key, ULONG* roundKeys)
{
    ULONG k[4];
    for (int i = 0; i < 4; ++i) {
        k[i] = Sm4LoadWord(key + 4 * i) ^ Sm4Fk[i];
    }
    for (int i = 0; i < 32; ++i) {
        // The four words form a sliding window: each step derives a new word, keeps it as the
        // round key and drops the oldest.
        const ULONG next = k[0] ^ Sm4KeyLinear(Sm4Substitute(k[1] ^ k[2] ^ k[3] ^ Sm4Ck.Value[i]));
        roundKeys[i] = next;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = next;
    }
}

} // namespace

VOID Sm4SetEncryptKey(Sm4Context* context, const UCHAR* key)
{
    context->Mode = 1;
    ExpandKey(key, context->RoundKeys);
}

VOID Sm4SetDecryptKey(Sm4Context* context, const UCHAR* key)
{
    context->Mode = 1;
    ExpandKey(key, context->RoundKeys);
    // Swaps pairs from both ends, 0 with 31 up to 15 with 16; going past the middle would undo the
    // reversal.
    for (int i = 0; i < 16; ++i) {
        const ULONG swapped = context->RoundKeys[i];
        context->RoundKeys[i] = context->RoundKeys[31 - i];
        context->RoundKeys[31 - i] = swapped;
    }
}

ULONG64 Sm4VectorState()
{
    if (CpuHasGfniAvx512()) {
        return VectorStateAvx512;
    }
    return CpuHasAesniAvx2() ? VectorStateAvx : 0;
}

VOID Sm4CryptEcb(const Sm4Context* context, LONG mode, LONG length, const UCHAR* input, UCHAR* output)
{
    UNREFERENCED_PARAMETER(mode);
    if (length <= 0) {
        return;
    }
    const ULONG blocks = ULONG((length - 1) >> 4) + 1;
    if (CpuHasGfniAvx512()) {
        Sm4CryptBlocksGfniAvx512(context->RoundKeys, blocks, input, output);
    } else if (CpuHasAesniAvx2()) {
        Sm4CryptBlocksAesniAvx2(context->RoundKeys, blocks, input, output);
    } else {
        Sm4CryptBlocksPortable(context->RoundKeys, blocks, input, output);
    }
}

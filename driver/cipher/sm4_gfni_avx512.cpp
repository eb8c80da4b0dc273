#include "driver/cipher/sm4_gfni_avx512.h"

#include <immintrin.h>

#include "driver/cipher/sm4_gfni_affine.h"
#include "driver/processor/vector_state.h"

// GCC's unmasked AVX-512 intrinsics start from a register left undefined on
// purpose, which its own uninitialised-use warnings report once inlined.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define SM4_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,gfni")))

namespace {

// Blocks in one register once transposed: one word of each.
constexpr ULONG GroupBlocks = 16;
constexpr ULONG GroupBytes = 16 * GroupBlocks;

// The byte shuffle that turns each big-endian word into a native one and
// back.
constexpr UCHAR SwapWords[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// Immediates of the affine instructions.
constexpr int BeforeConstant = Sm4GfniBefore.Constant;
constexpr int AfterConstant = Sm4GfniAfter.Constant;

struct Constants {
    __m512i Before, After, Swap;
};

SM4_VECTOR_TARGET inline __m512i RoundFunction(const Constants& c, __m512i x)
{
    x = _mm512_gf2p8affine_epi64_epi8(x, c.Before, BeforeConstant);
    x = _mm512_gf2p8affineinv_epi64_epi8(x, c.After, AfterConstant);
    // x ^ (x <<< 2) ^ (x <<< 10) ^ (x <<< 18) ^ (x <<< 24), three inputs a step
    constexpr int Xor3 = 0x96;
    const __m512i low = _mm512_ternarylogic_epi32(x, _mm512_rol_epi32(x, 2), _mm512_rol_epi32(x, 10), Xor3);
    return _mm512_ternarylogic_epi32(low, _mm512_rol_epi32(x, 18), _mm512_rol_epi32(x, 24), Xor3);
}

// Turns four registers of four blocks each into four registers of one word
// of sixteen blocks each, lane by lane; applied twice it restores the
// original layout.
SM4_VECTOR_TARGET inline VOID Transpose(__m512i* v)
{
    const __m512i t0 = _mm512_unpacklo_epi32(v[0], v[1]);
    const __m512i t1 = _mm512_unpackhi_epi32(v[0], v[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(v[2], v[3]);
    const __m512i t3 = _mm512_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm512_unpacklo_epi64(t0, t2);
    v[1] = _mm512_unpackhi_epi64(t0, t2);
    v[2] = _mm512_unpacklo_epi64(t1, t3);
    v[3] = _mm512_unpackhi_epi64(t1, t3);
}

// The words of register i of group g that hold one of the first blocks
// blocks of a run of groups: each register covers four blocks.
inline __mmask16 RegisterMask(ULONG blocks, int g, int i)
{
    const ULONG first = GroupBlocks * ULONG(g) + 4 * ULONG(i);
    if (blocks <= first) {
        return 0;
    }
    return blocks - first >= 4 ? __mmask16(0xFFFF) : __mmask16((1u << (4 * (blocks - first))) - 1);
}

// Groups of sixteen blocks that run through the rounds side by side. The
// last group may be short: blocks says how many of its blocks are there,
// and masked loads and stores touch no byte past them.
template <int Groups>
SM4_VECTOR_TARGET inline VOID CryptGroups(const Constants& c, const ULONG* roundKeys, ULONG blocks, const UCHAR* input,
                                          UCHAR* output)
{
    __m512i x[Groups][4];
    for (int g = 0; g < Groups; ++g) {
        for (int i = 0; i < 4; ++i) {
            const __mmask16 mask = RegisterMask(blocks, g, i);
            x[g][i] = _mm512_shuffle_epi8(_mm512_maskz_loadu_epi32(mask, input + GroupBytes * g + 64 * i), c.Swap);
        }
        Transpose(x[g]);
    }
    for (int round = 0; round < 32; round += 4) {
        for (int step = 0; step < 4; ++step) {
            const __m512i key = _mm512_set1_epi32(int(roundKeys[round + step]));
            for (int g = 0; g < Groups; ++g) {
                __m512i* s = x[g];
                const __m512i mixed = _mm512_ternarylogic_epi32(s[(step + 1) & 3], s[(step + 2) & 3],
                                                                _mm512_xor_si512(s[(step + 3) & 3], key), 0x96);
                s[step] = _mm512_xor_si512(s[step], RoundFunction(c, mixed));
            }
        }
    }
    for (int g = 0; g < Groups; ++g) {
        __m512i out[4] = {x[g][3], x[g][2], x[g][1], x[g][0]};
        Transpose(out);
        for (int i = 0; i < 4; ++i) {
            const __mmask16 mask = RegisterMask(blocks, g, i);
            _mm512_mask_storeu_epi32(output + GroupBytes * g + 64 * i, mask, _mm512_shuffle_epi8(out[i], c.Swap));
        }
    }
}

} // namespace

SM4_VECTOR_TARGET VOID Sm4CryptBlocksGfniAvx512(const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    AnnounceVectorUse(VectorStateAvx512);
    const Constants c = {
        _mm512_set1_epi64(LONGLONG(Sm4GfniBefore.Matrix)),
        _mm512_set1_epi64(LONGLONG(Sm4GfniAfter.Matrix)),
        _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(SwapWords))),
    };
    for (; blocks >= 2 * GroupBlocks; blocks -= 2 * GroupBlocks, input += 2 * GroupBytes, output += 2 * GroupBytes) {
        CryptGroups<2>(c, roundKeys, 2 * GroupBlocks, input, output);
    }
    if (blocks > GroupBlocks) {
        CryptGroups<2>(c, roundKeys, blocks, input, output);
    } else if (blocks > 0) {
        CryptGroups<1>(c, roundKeys, blocks, input, output);
    }
}

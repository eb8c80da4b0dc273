#include "driver/library_hooks/sha256_shani.h"

#include <immintrin.h>

#include "driver/processor/vector_state.h"

#define SHA_VECTOR_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

alignas(16) constexpr ULONG RoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// The instructions keep the state as two halves, (a, b, e, f) and
// (c, d, g, h), each with its first word in the highest lane.
struct Halves {
    __m128i Abef;
    __m128i Cdgh;
};

// Four rounds with message words w (already in the big-endian word order of
// the standard) and their constants.
SHA_VECTOR_TARGET inline VOID FourRounds(Halves& state, __m128i w, ULONG group)
{
    __m128i sum = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(RoundConstants + 4 * group)));
    // Two rounds turn (a, b, e, f) into the next (c, d, g, h): each step
    // writes the new first half over the old second one.
    state.Cdgh = _mm_sha256rnds2_epu32(state.Cdgh, state.Abef, sum);
    sum = _mm_shuffle_epi32(sum, 0x0E);
    state.Abef = _mm_sha256rnds2_epu32(state.Abef, state.Cdgh, sum);
}

// The next four schedule words from the four groups before them, oldest
// first.
SHA_VECTOR_TARGET inline __m128i NextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3)
{
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

SHA_VECTOR_TARGET VOID Process(uint32_t* state, const UCHAR* data, ULONG blocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
    const __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    Halves halves = {_mm_alignr_epi8(abcd, efgh, 8), _mm_blend_epi16(efgh, abcd, 0xF0)};

    for (; blocks > 0; --blocks, data += 64) {
        const Halves before = halves;
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(words), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byteSwap);
        FourRounds(halves, w0, 0);
        FourRounds(halves, w1, 1);
        FourRounds(halves, w2, 2);
        FourRounds(halves, w3, 3);
        for (ULONG group = 4; group < 16; group += 4) {
            w0 = NextWords(w0, w1, w2, w3);
            FourRounds(halves, w0, group);
            w1 = NextWords(w1, w2, w3, w0);
            FourRounds(halves, w1, group + 1);
            w2 = NextWords(w2, w3, w0, w1);
            FourRounds(halves, w2, group + 2);
            w3 = NextWords(w3, w0, w1, w2);
            FourRounds(halves, w3, group + 3);
        }
        halves.Abef = _mm_add_epi32(halves.Abef, before.Abef);
        halves.Cdgh = _mm_add_epi32(halves.Cdgh, before.Cdgh);
    }

    const __m128i abef = _mm_shuffle_epi32(halves.Abef, 0x1B);
    const __m128i cdgh = _mm_shuffle_epi32(halves.Cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, abef, 8));
}

} // namespace

VOID Sha256ProcessShaNi(uint32_t* state, const UCHAR* data, ULONG blocks)
{
    AnnounceVectorUse(VectorStateSse);
    Process(state, data, blocks);
}

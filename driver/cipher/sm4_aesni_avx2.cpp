#include "driver/cipher/sm4_aesni_avx2.h"

#include <immintrin.h>

#include "driver/cipher/sm4_aes_affine.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/processor/vector_state.h"

// Enables these instructions per function, so each function using the intrinsics needs it, and
// callers must pick this path only where the processor has both.
#define SM4_VECTOR_TARGET __attribute__((target("aes,avx2")))

namespace {

struct ShuffleMask {
    UCHAR Value[16];
};

// AESENCLAST shifts the rows before it substitutes; shuffling by the inverse
// first leaves every byte in its place.
constexpr ShuffleMask MakeInverseShiftRows()
{
    ShuffleMask mask{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            // Row 1 of column 0 takes byte 1 + 4 * 3 = 13; ShiftRows then carries position 1 back
            // to position 13.
            mask.Value[row + 4 * column] = UCHAR(row + 4 * ((column - row + 4) & 3));
        }
    }
    return mask;
}

constexpr ShuffleMask MakeRotateWords(int bytes)
{
    ShuffleMask mask{};
    for (int i = 0; i < 16; ++i) {
        // Words are little-endian in the register, so a left rotation by one byte makes the old
        // top byte the lowest: the mask starts 3, 0, 1, 2.
        mask.Value[i] = UCHAR((i & ~3) | ((i - bytes) & 3));
    }
    return mask;
}

constexpr ShuffleMask MakeSwapWords()
{
    ShuffleMask mask{};
    for (int i = 0; i < 16; ++i) {
        mask.Value[i] = UCHAR((i & ~3) | (3 - (i & 3)));
    }
    return mask;
}

constexpr ShuffleMask InverseShiftRows = MakeInverseShiftRows();
constexpr ShuffleMask RotateLeft8 = MakeRotateWords(1);
constexpr ShuffleMask RotateLeft16 = MakeRotateWords(2);
constexpr ShuffleMask RotateLeft24 = MakeRotateWords(3);
constexpr ShuffleMask SwapWords = MakeSwapWords();

// Each 16-byte table is present in both 128-bit lanes, because the AVX2 byte shuffle cannot look
// across lanes.
struct Constants {
    __m256i PreLow, PreHigh, PostLow, PostHigh, LowNibble, InverseShiftRows, Rotate8, Rotate16, Rotate24;
};

SM4_VECTOR_TARGET inline __m256i Broadcast(const UCHAR* bytes)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

SM4_VECTOR_TARGET inline __m256i Affine(const __m256i& low, const __m256i& high, const __m256i& nibble, __m256i x)
{
    const __m256i lo = _mm256_and_si256(x, nibble);
    // The 16-bit shift drags in bits of the neighbouring byte, which the mask removes. Byte 0xAB
    // thus becomes low[0xB] ^ high[0xA].
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    return _mm256_xor_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// Substitution and linear transform of eight words at once.
SM4_VECTOR_TARGET inline __m256i RoundFunction(const Constants& c, __m256i x)
{
    x = Affine(c.PreLow, c.PreHigh, c.LowNibble, x);
    x = _mm256_shuffle_epi8(x, c.InverseShiftRows);
    const __m128i zero = _mm_setzero_si128();
    // With a zero key and the rows already unshifted, only the AES S-box remains. AVX2 does not
    // bring a 256-bit form of this instruction, so each half goes through separately.
    const __m128i low = _mm_aesenclast_si128(_mm256_castsi256_si128(x), zero);
    const __m128i high = _mm_aesenclast_si128(_mm256_extracti128_si256(x, 1), zero);
    x = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    x = Affine(c.PostLow, c.PostHigh, c.LowNibble, x);
    // x ^ (x <<< 2) ^ (x <<< 10) ^ (x <<< 18) ^ (x <<< 24)
    const __m256i spread = _mm256_xor_si256(
        x, _mm256_xor_si256(_mm256_shuffle_epi8(x, c.Rotate8), _mm256_shuffle_epi8(x, c.Rotate16)));
    // Rotating x ^ (x <<< 8) ^ (x <<< 16) by 2 yields the terms for 2, 10 and 18 with a single bit
    // rotation, built from two shifts.
    const __m256i rotated = _mm256_or_si256(_mm256_slli_epi32(spread, 2), _mm256_srli_epi32(spread, 30));
    return _mm256_xor_si256(_mm256_xor_si256(x, _mm256_shuffle_epi8(x, c.Rotate24)), rotated);
}

// Turns four registers of two blocks each into four registers of one word
// of eight blocks each; applied twice it restores the original layout.
SM4_VECTOR_TARGET inline VOID Transpose(__m256i* v)
{
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    // The blocks end up in the order 0, 2, 4, 6, 1, 3, 5, 7, which is harmless as every block gets
    // the same operations.
    v[0] = _mm256_unpacklo_epi64(t0, t2);
    v[1] = _mm256_unpackhi_epi64(t0, t2);
    v[2] = _mm256_unpacklo_epi64(t1, t3);
    v[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Groups of eight blocks that run through the rounds side by side.
template <int Groups>
SM4_VECTOR_TARGET inline VOID CryptGroups(const Constants& c, const ULONG* roundKeys, const UCHAR* input, UCHAR* output)
{
    const __m256i swap = Broadcast(SwapWords.Value);
    __m256i x[Groups][4];
    for (int g = 0; g < Groups; ++g) {
        for (int i = 0; i < 4; ++i) {
            x[g][i] = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 128 * g + 32 * i)), swap);
        }
        Transpose(x[g]);
    }
    for (int round = 0; round < 32; round += 4) {
        for (int step = 0; step < 4; ++step) {
            const __m256i key = _mm256_set1_epi32(int(roundKeys[round + step]));
            for (int g = 0; g < Groups; ++g) {
                __m256i* s = x[g];
                const __m256i mixed = _mm256_xor_si256(_mm256_xor_si256(s[(step + 1) & 3], s[(step + 2) & 3]),
                                                       _mm256_xor_si256(s[(step + 3) & 3], key));
                // The new word replaces the oldest in place, so no words move between rounds: step
                // 1 updates s[1] from s[2], s[3] and the fresh s[0].
                s[step] = _mm256_xor_si256(s[step], RoundFunction(c, mixed));
            }
        }
    }
    for (int g = 0; g < Groups; ++g) {
        // SM4 outputs its last four words in reverse order. Every group was loaded before this
        // first store, so input and output may be the same buffer.
        __m256i out[4] = {x[g][3], x[g][2], x[g][1], x[g][0]};
        Transpose(out);
        for (int i = 0; i < 4; ++i) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 128 * g + 32 * i),
                                _mm256_shuffle_epi8(out[i], swap));
        }
    }
}

} // namespace

SM4_VECTOR_TARGET VOID Sm4CryptBlocksAesniAvx2(const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    AnnounceVectorUse(VectorStateAvx);
    const Constants c = {
        Broadcast(Sm4PreAffine.Low),   Broadcast(Sm4PreAffine.High),  Broadcast(Sm4PostAffine.Low),
        Broadcast(Sm4PostAffine.High), _mm256_set1_epi8(0x0F),        Broadcast(InverseShiftRows.Value),
        Broadcast(RotateLeft8.Value),  Broadcast(RotateLeft16.Value), Broadcast(RotateLeft24.Value),
    };
    for (; blocks >= 16; blocks -= 16, input += 256, output += 256) {
        CryptGroups<2>(c, roundKeys, input, output);
    }
    if (blocks >= 8) {
        CryptGroups<1>(c, roundKeys, input, output);
        blocks -= 8;
        input += 128;
        output += 128;
    }
    // For 45 blocks, two passes take 32, the single group takes 8 and 5 are left for here.
    Sm4CryptBlocksPortable(roundKeys, blocks, input, output);
}

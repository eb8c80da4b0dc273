/*
 * Enciphers or deciphers blocks two to a 256-bit register. The entry point announces its use of
 * the AVX registers and runs the Crypt instantiation for the direction, which takes groups of
 * eight registers, then single registers. An odd last block goes to the AES-NI path with the same
 * round keys.
 */
#include "driver/cipher/aes_vaes_avx2.h"

#include <immintrin.h>

#include "driver/cipher/aes_aesni.h"
#include "driver/cipher/vector_state.h"

#define AES_WIDE_TARGET __attribute__((target("aes,vaes,avx2")))

namespace {

constexpr ULONG Registers = 8;
// A 256-bit register holds two 16-byte blocks, and the wide AES instructions work on each 128-bit
// half separately.
constexpr ULONG BlocksPerRegister = 2;
constexpr ULONG MaximumRounds = 14;

template <bool Encrypt>
AES_WIDE_TARGET inline __m256i Round(__m256i blocks, __m256i key)
{
    return Encrypt ? _mm256_aesenc_epi128(blocks, key) : _mm256_aesdec_epi128(blocks, key);
}

template <bool Encrypt>
AES_WIDE_TARGET inline __m256i LastRound(__m256i blocks, __m256i key)
{
    return Encrypt ? _mm256_aesenclast_epi128(blocks, key) : _mm256_aesdeclast_epi128(blocks, key);
}

// Count is a template parameter so that the state array and the inner loops have a fixed size; the
// callers use eight registers for bulk data and one for the remainder.
template <ULONG Count, bool Encrypt>
AES_WIDE_TARGET inline VOID CryptGroup(const __m256i* keys, ULONG rounds, const __m256i* source, __m256i* destination)
{
    __m256i state[Count];
    for (ULONG i = 0; i < Count; ++i) {
        state[i] = _mm256_xor_si256(_mm256_loadu_si256(source + i), keys[0]);
    }
    for (ULONG r = 1; r < rounds; ++r) {
        for (ULONG i = 0; i < Count; ++i) {
            state[i] = Round<Encrypt>(state[i], keys[r]);
        }
    }
    for (ULONG i = 0; i < Count; ++i) {
        _mm256_storeu_si256(destination + i, LastRound<Encrypt>(state[i], keys[rounds]));
    }
}

// Returns the blocks left over: at most one.
template <bool Encrypt>
AES_WIDE_TARGET ULONG Crypt(const uint32_t* roundKeys, ULONG rounds, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    __m256i keys[MaximumRounds + 1];
    for (ULONG r = 0; r <= rounds; ++r) {
        // Copies each round key into both halves of the register, since both blocks go through the
        // same round with the same key.
        keys[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r)));
    }
    const __m256i* source = reinterpret_cast<const __m256i*>(input);
    __m256i* destination = reinterpret_cast<__m256i*>(output);
    // Each group is read whole before any of it is written, so input and
    // output may be the same buffer.
    for (; blocks >= Registers * BlocksPerRegister; blocks -= Registers * BlocksPerRegister) {
        CryptGroup<Registers, Encrypt>(keys, rounds, source, destination);
        source += Registers;
        destination += Registers;
    }
    // With 37 blocks, two groups of sixteen leave five, two single registers take four of those,
    // and one block is returned.
    for (; blocks >= BlocksPerRegister; blocks -= BlocksPerRegister) {
        CryptGroup<1, Encrypt>(keys, rounds, source++, destination++);
    }
    return blocks;
}

} // namespace

VOID AesCryptBlocksVaesAvx2(const uint32_t* roundKeys, ULONG rounds, BOOLEAN encrypt, ULONG blocks, const UCHAR* input,
                            UCHAR* output)
{
    AnnounceVectorUse(VectorStateAvx);
    const ULONG left = encrypt ? Crypt<true>(roundKeys, rounds, blocks, input, output)
                               : Crypt<false>(roundKeys, rounds, blocks, input, output);
    if (left != 0) {
        // Blocks already written, which gives the byte offset of the tail: for 37 blocks with one
        // left, done is 36 and the tail starts at byte 576.
        const ULONG done = blocks - left;
        AesCryptBlocksAesni(roundKeys, rounds, encrypt, left, input + 16 * done, output + 16 * done);
    }
}

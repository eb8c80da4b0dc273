/*
 * Enciphers or deciphers independent 16-byte blocks with the AES-NI instructions. The entry point
 * announces its use of the SSE registers, then picks one of two instantiations of Crypt, so the
 * direction is a compile-time constant inside the loops. Crypt loads the round keys once, takes
 * blocks in groups of eight and finishes the rest singly. The caller must already hold a saved
 * vector state.
 */
#include "driver/cipher/aes_aesni.h"

#include <immintrin.h>

#include "driver/cipher/vector_state.h"

// Legacy SSE encoding: the path touches the SSE registers alone.
#define AES_VECTOR_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr ULONG Lanes = 8;
// AES-256 runs 14 rounds, the most of any AES key size, so Crypt's key array has 15 entries; a
// larger round count would overrun it.
constexpr ULONG MaximumRounds = 14;

template <bool Encrypt>
AES_VECTOR_TARGET inline __m128i Round(__m128i block, __m128i key)
{
    // The decryption instruction expects middle round keys that have been through the inverse
    // column mix, as mbedtls_aes_setkey_dec leaves them.
    return Encrypt ? _mm_aesenc_si128(block, key) : _mm_aesdec_si128(block, key);
}

template <bool Encrypt>
AES_VECTOR_TARGET inline __m128i LastRound(__m128i block, __m128i key)
{
    return Encrypt ? _mm_aesenclast_si128(block, key) : _mm_aesdeclast_si128(block, key);
}

template <bool Encrypt>
AES_VECTOR_TARGET VOID Crypt(const uint32_t* roundKeys, ULONG rounds, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    __m128i keys[MaximumRounds + 1];
    for (ULONG r = 0; r <= rounds; ++r) {
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r));
    }
    const __m128i* source = reinterpret_cast<const __m128i*>(input);
    __m128i* destination = reinterpret_cast<__m128i*>(output);
    // Each group is read whole before any of it is written, so input and
    // output may be the same buffer.
    for (; blocks >= Lanes; blocks -= Lanes, source += Lanes, destination += Lanes) {
        __m128i state[Lanes];
        for (ULONG i = 0; i < Lanes; ++i) {
            state[i] = _mm_xor_si128(_mm_loadu_si128(source + i), keys[0]);
        }
        // The last round has its own instruction, so this loop stops at rounds - 1.
        for (ULONG r = 1; r < rounds; ++r) {
            for (ULONG i = 0; i < Lanes; ++i) {
                state[i] = Round<Encrypt>(state[i], keys[r]);
            }
        }
        for (ULONG i = 0; i < Lanes; ++i) {
            _mm_storeu_si128(destination + i, LastRound<Encrypt>(state[i], keys[rounds]));
        }
    }
    // Takes the zero to seven blocks left: 21 blocks make two groups of eight and five single
    // passes.
    for (; blocks > 0; --blocks, ++source, ++destination) {
        __m128i state = _mm_xor_si128(_mm_loadu_si128(source), keys[0]);
        for (ULONG r = 1; r < rounds; ++r) {
            state = Round<Encrypt>(state, keys[r]);
        }
        _mm_storeu_si128(destination, LastRound<Encrypt>(state, keys[rounds]));
    }
}

} // namespace

VOID AesCryptBlocksAesni(const uint32_t* roundKeys, ULONG rounds, BOOLEAN encrypt, ULONG blocks, const UCHAR* input,
                         UCHAR* output)
{
    AnnounceVectorUse(VectorStateSse);
    if (encrypt) {
        Crypt<true>(roundKeys, rounds, blocks, input, output);
    } else {
        Crypt<false>(roundKeys, rounds, blocks, input, output);
    }
}

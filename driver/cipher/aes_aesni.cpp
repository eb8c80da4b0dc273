#include "driver/cipher/aes_aesni.h"

#include <immintrin.h>

#include "driver/processor/vector_state.h"

// Legacy SSE encoding: the path touches the SSE registers alone.
#define AES_VECTOR_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr ULONG Lanes = 8;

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

// Each round key is read from the schedule where it is used, so that no
// copy of the schedule is made on the stack; the loads cannot move across
// the stores of a group, which may alias the schedule.
template <bool Encrypt>
AES_VECTOR_TARGET VOID Crypt(const uint32_t* roundKeys, ULONG rounds, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
    const __m128i* source = reinterpret_cast<const __m128i*>(input);
    __m128i* destination = reinterpret_cast<__m128i*>(output);
    // Each group is read whole before any of it is written, so input and
    // output may be the same buffer.
    for (; blocks >= Lanes; blocks -= Lanes, source += Lanes, destination += Lanes) {
        __m128i state[Lanes];
        const __m128i first = _mm_loadu_si128(keys);
        for (ULONG i = 0; i < Lanes; ++i) {
            state[i] = _mm_xor_si128(_mm_loadu_si128(source + i), first);
        }
        for (ULONG r = 1; r < rounds; ++r) {
            const __m128i key = _mm_loadu_si128(keys + r);
            for (ULONG i = 0; i < Lanes; ++i) {
                state[i] = Round<Encrypt>(state[i], key);
            }
        }
        const __m128i last = _mm_loadu_si128(keys + rounds);
        for (ULONG i = 0; i < Lanes; ++i) {
            _mm_storeu_si128(destination + i, LastRound<Encrypt>(state[i], last));
        }
    }
    for (; blocks > 0; --blocks, ++source, ++destination) {
        __m128i state = _mm_xor_si128(_mm_loadu_si128(source), _mm_loadu_si128(keys));
        for (ULONG r = 1; r < rounds; ++r) {
            state = Round<Encrypt>(state, _mm_loadu_si128(keys + r));
        }
        _mm_storeu_si128(destination, LastRound<Encrypt>(state, _mm_loadu_si128(keys + rounds)));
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

#include "driver/cipher/byte_stream_avx2.h"

#include <immintrin.h>

#include "driver/cipher/byte_stream_row.h"
#include "driver/processor/vector_state.h"

#define STREAM_AVX2_TARGET __attribute__((target("avx2")))

namespace {

struct XorRunAvx2 {
    STREAM_AVX2_TARGET VOID operator()(const UCHAR* keystream, ULONG count, const UCHAR* source,
                                       UCHAR* destination) const
    {
        ULONG i = 0;
        // Comparing the remainder avoids an overflow that i + 32 could have near 2^32; i never
        // passes count, so the subtraction cannot wrap.
        for (; count - i >= sizeof(__m256i); i += sizeof(__m256i)) {
            const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
            const __m256i stream = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keystream + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_xor_si256(data, stream));
        }
        // Finishes the last 0 to 31 bytes: a run of 100 takes three registers for 96 bytes and
        // leaves four.
        StreamXorRun(keystream + i, count - i, source + i, destination + i);
    }
};

} // namespace

// Flattened so that the run walk, a generic template, takes the AVX2 XOR in.
__attribute__((flatten)) STREAM_AVX2_TARGET VOID StreamCryptAvx2(const UCHAR* permutation, const UCHAR* rows,
                                                                 ULONG position, ULONG length, const UCHAR* source,
                                                                 UCHAR* destination)
{
    AnnounceVectorUse(VectorStateAvx);
    StreamCryptRuns(permutation, rows, position, length, source, destination, XorRunAvx2{});
}

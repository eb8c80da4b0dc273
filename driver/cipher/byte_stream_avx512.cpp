#include "driver/cipher/byte_stream_avx512.h"

#include <immintrin.h>

#include "driver/cipher/byte_stream_row.h"
#include "driver/processor/vector_state.h"

#define STREAM_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

// The permutation in four registers serves both as the table and, plus the
// run's offset, as the indices into it.
struct Permutation {
    __m512i Part[4];
};

STREAM_VECTOR_TARGET inline __m512i RowChunk(const Permutation& s, __m512i offset, int chunk)
{
    // Byte lanes wrap at 256, which gives the mod 256 of the row formula.
    const __m512i index = _mm512_add_epi8(s.Part[chunk], offset);
    const __m512i low = _mm512_permutex2var_epi8(s.Part[0], index, s.Part[1]);
    const __m512i high = _mm512_permutex2var_epi8(s.Part[2], index, s.Part[3]);
    // Each permute looks at the low seven index bits, so it covers half of the table, and bit 7
    // picks the half. Index 200 has low bits 72, which in the upper half is byte 8 of Part[3],
    // entry 200 of the permutation.
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

} // namespace

STREAM_VECTOR_TARGET VOID StreamCryptAvx512Vbmi(const UCHAR* permutation, ULONG position, ULONG length,
                                                const UCHAR* source, UCHAR* destination)
{
    AnnounceVectorUse(VectorStateAvx512);
    Permutation s;
    for (int chunk = 0; chunk < 4; ++chunk) {
        s.Part[chunk] = _mm512_loadu_si512(permutation + 64 * chunk);
    }
    while (length > 0) {
        const ULONG first = position & (StreamRowLength - 1);
        // At position 0x1F0 with 600 bytes, the runs are 16, 256, 256 and 72 bytes.
        const ULONG count = StreamRowLength - first < length ? StreamRowLength - first : length;
        const __m512i offset = _mm512_set1_epi8(char(StreamRowOffset(permutation, position)));
        // A full count implies that first is 0, so the row lines up with the data.
        if (count == StreamRowLength) {
            for (int chunk = 0; chunk < 4; ++chunk) {
                const __m512i data = _mm512_loadu_si512(source + 64 * chunk);
                _mm512_storeu_si512(destination + 64 * chunk, _mm512_xor_si512(data, RowChunk(s, offset, chunk)));
            }
        } else {
            UCHAR row[StreamRowLength];
            for (int chunk = 0; chunk < 4; ++chunk) {
                _mm512_storeu_si512(row + 64 * chunk, RowChunk(s, offset, chunk));
            }
            StreamXorRun(row + first, count, source, destination);
        }
        position += count;
        length -= count;
        source += count;
        destination += count;
    }
}

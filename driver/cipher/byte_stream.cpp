#include "driver/cipher/byte_stream.h"

#include "driver/cipher/byte_stream_avx2.h"
#include "driver/cipher/byte_stream_avx512.h"
#include "driver/cipher/byte_stream_portable.h"
#include "driver/cipher/byte_stream_row.h"
#include "driver/processor/cpu_features.h"

VOID StreamSetKey(UCHAR* permutation, const UCHAR* key, ULONG keyLength)
{
    for (ULONG i = 0; i < 256; ++i) {
        permutation[i] = UCHAR(i);
    }
    UCHAR j = 0;
    ULONG k = 0;
    for (ULONG i = 0; i < 256; ++i) {
        // Restarts the key when k reaches its end: a three-byte key is read at 0, 1, 2, 0, 1 and
        // so on.
        const ULONG index = k < keyLength ? k : 0;
        j = UCHAR(j + permutation[i] + key[index]);
        const UCHAR swapped = permutation[i];
        permutation[i] = permutation[j];
        permutation[j] = swapped;
        k = index + 1;
    }
}

VOID StreamBuildRows(const UCHAR* permutation, UCHAR* rows)
{
    for (ULONG offset = 0; offset < 256; ++offset) {
        StreamBuildRow(permutation, UCHAR(offset), rows + StreamRowLength * offset);
    }
}

LONG StreamCrypt(const UCHAR* permutation, const UCHAR* rows, ULONG position, ULONG length, const UCHAR* source,
                 UCHAR* destination)
{
    // This path takes no rows: it computes the keystream from the permutation held in registers.
    if (CpuHasAvx512Vbmi()) {
        StreamCryptAvx512Vbmi(permutation, position, length, source, destination);
    } else if (CpuHasAvx2()) {
        StreamCryptAvx2(permutation, rows, position, length, source, destination);
    } else {
        StreamCryptPortable(permutation, rows, position, length, source, destination);
    }
    return 0;
}

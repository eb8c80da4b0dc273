/*
 * Walks the rows with StreamXorRun as the XOR step, so no vector instructions or saved state are
 * needed.
 */
#include "driver/cipher/byte_stream_portable.h"

#include "driver/cipher/byte_stream_row.h"

VOID StreamCryptPortable(const UCHAR* permutation, const UCHAR* rows, ULONG position, ULONG length, const UCHAR* source,
                         UCHAR* destination)
{
    StreamCryptRuns(permutation, rows, position, length, source, destination, StreamXorRun);
}

// The keystream of the 256 positions that share their upper 24 bits is one
// row: K(p) = S[(S[b0] + R) mod 256] with R = S[b1] + b2 + b3 fixed for the
// run. A row depends on the key and R alone, so a key's 256 rows are built
// once and a transfer only XORs its bytes with the rows its runs select.
#pragma once

#include "korvane_cipher.h"
#include "ntkernel.h"

inline UCHAR StreamRowOffset(const UCHAR* permutation, ULONG position)
{
    return UCHAR(permutation[(position >> 8) & 0xFF] + (position >> 16) + (position >> 24));
}

inline VOID StreamBuildRow(const UCHAR* permutation, UCHAR offset, UCHAR* row)
{
    for (ULONG i = 0; i < StreamRowLength; ++i) {
        row[i] = permutation[UCHAR(permutation[i] + offset)];
    }
}

// destination[i] = source[i] XOR key[i] for count bytes, a word at a time.
inline VOID StreamXorRun(const UCHAR* key, ULONG count, const UCHAR* source, UCHAR* destination)
{
    ULONG i = 0;
    for (; count - i >= sizeof(ULONGLONG); i += sizeof(ULONGLONG)) {
        ULONGLONG data;
        ULONGLONG stream;
        RtlCopyMemory(&data, source + i, sizeof data);
        RtlCopyMemory(&stream, key + i, sizeof stream);
        data ^= stream;
        RtlCopyMemory(destination + i, &data, sizeof data);
    }
    for (; i < count; ++i) {
        destination[i] = UCHAR(source[i] ^ key[i]);
    }
}

// Runs xorRun(keystream, count, source, destination) over every run of a
// transfer: the bytes from position to the end of its row or of the data,
// whose keystream lies in one row of the key.
template <typename XorRun>
inline VOID StreamCryptRuns(const UCHAR* permutation, const UCHAR* rows, ULONG position, ULONG length,
                            const UCHAR* source, UCHAR* destination, XorRun xorRun)
{
    while (length > 0) {
        const ULONG first = position & (StreamRowLength - 1);
        const ULONG count = StreamRowLength - first < length ? StreamRowLength - first : length;
        xorRun(rows + StreamRowLength * StreamRowOffset(permutation, position) + first, count, source, destination);
        position += count;
        length -= count;
        source += count;
        destination += count;
    }
}

// The keystream of the 256 positions that share their upper 24 bits is one
// row: K(p) = S[(S[b0] + R) mod 256] with R = S[b1] + b2 + b3 fixed for the
// run. Both paths of the byte stream walk the data run by run.
#pragma once

#include "ntkernel.h"

constexpr ULONG StreamRowLength = 256;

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

// XORs the part of a run that a call covers: count bytes from index first
// of the row.
inline VOID StreamXorPartialRow(const UCHAR* row, ULONG first, ULONG count, const UCHAR* source,
                                UCHAR* destination)
{
    for (ULONG i = 0; i < count; ++i) {
        destination[i] = UCHAR(source[i] ^ row[first + i]);
    }
}

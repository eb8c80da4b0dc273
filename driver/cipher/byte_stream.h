// The keyed byte stream of cipher type 1: each byte is XORed with a keystream
// byte computed from its 32-bit position on the virtual disk and a
// permutation built once from the key.
#pragma once

#include "ntkernel.h"

// The key schedule of RC4; a key of length 0 uses the first byte of the key
// area at every step, as a one-byte key would.
VOID StreamSetKey(UCHAR* permutation, const UCHAR* key, ULONG keyLength);

// Fills rows, StreamRowsLength bytes, with every row of the keystream of a
// permutation (see byte_stream_row.h), so that transfers look their
// keystream up rather than compute it.
VOID StreamBuildRows(const UCHAR* permutation, UCHAR* rows);

// destination[j] = source[j] XOR K(position + j), the position wrapping at
// 2^32, with rows built from the permutation. Always returns 0. Source and
// destination may be the same buffer.
LONG StreamCrypt(const UCHAR* permutation, const UCHAR* rows, ULONG position, ULONG length, const UCHAR* source,
                 UCHAR* destination);

// The byte stream path for processors with AVX-512 byte permutes (VBMI): a
// whole row is four 256-entry table lookups of 64 bytes each.
#pragma once

#include "ntkernel.h"

VOID StreamCryptAvx512Vbmi(const UCHAR* permutation, ULONG position, ULONG length, const UCHAR* source,
                           UCHAR* destination);

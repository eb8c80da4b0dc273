// The byte stream path for processors with AVX2: the key's rows are XORed in
// 32 bytes at a time.
#pragma once

#include "ntkernel.h"

VOID StreamCryptAvx2(const UCHAR* permutation, const UCHAR* rows, ULONG position, ULONG length, const UCHAR* source,
                     UCHAR* destination);

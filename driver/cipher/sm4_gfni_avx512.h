// The SM4 block path for processors with GFNI and AVX-512: sixteen blocks a
// register, the S-box computed by the Galois-field affine instructions.
#pragma once

#include "ntkernel.h"

VOID Sm4CryptBlocksGfniAvx512(const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output);

// The SM4 block path for processors with AES-NI and AVX2: sixteen blocks at
// a time, the S-box computed through the AES instruction.
#pragma once

#include "ntkernel.h"

VOID Sm4CryptBlocksAesniAvx2(const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output);

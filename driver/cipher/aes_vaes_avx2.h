// The AES path for processors with VAES on 256-bit registers: two blocks per
// register and eight registers, sixteen blocks in flight.
#pragma once

#include "ntkernel.h"

// As AesCryptBlocksAesni.
VOID AesCryptBlocksVaesAvx2(const uint32_t* roundKeys, ULONG rounds, BOOLEAN encrypt, ULONG blocks, const UCHAR* input,
                            UCHAR* output);

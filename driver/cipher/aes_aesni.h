// The AES path for processors with AES-NI: eight blocks in flight, so that
// the latency of each round instruction is hidden behind the other seven.
#pragma once

#include "ntkernel.h"

// roundKeys: rounds + 1 round keys of four words, laid out as the crypto
// library's key schedule of the direction that encrypt names (and typed as
// the library types them).
VOID AesCryptBlocksAesni(const uint32_t* roundKeys, ULONG rounds, BOOLEAN encrypt, ULONG blocks, const UCHAR* input,
                         UCHAR* output);

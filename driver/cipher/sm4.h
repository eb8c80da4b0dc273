// SM4 (GB/T 32907-2016) in electronic-codebook mode: the block cipher of
// cipher type 4.
#pragma once

#include "korvane_cipher.h"
#include "ntkernel.h"

VOID Sm4SetEncryptKey(Sm4Context* context, const UCHAR* key);
VOID Sm4SetDecryptKey(Sm4Context* context, const UCHAR* key);

// The register state that Sm4CryptEcb touches on this processor (0 when it
// runs the portable path); its caller holds it saved.
ULONG64 Sm4VectorState();

// Processes length bytes, rounded up to whole 16-byte blocks; the caller
// passes whole blocks only. mode is not read: the round-key order decides.
VOID Sm4CryptEcb(const Sm4Context* context, LONG mode, LONG length, const UCHAR* input, UCHAR* output);

// AES in electronic-codebook mode over the crypto library's key schedules,
// by one of several paths that all give the same bytes: the library's own
// block operation, which runs everywhere, and the paths built on the
// processor's AES instructions.
#pragma once

#include "mbedtls/aes.h"
#include "ntkernel.h"

enum AesPath : ULONG {
    AesPathLibrary,
    AesPathAesni,
    AesPathVaesAvx2,
};

// The fastest path this processor runs, chosen once.
AesPath AesFastestPath();
BOOLEAN AesPathSupported(AesPath path);
// The register state the path touches (0 for the library's).
ULONG64 AesPathState(AesPath path);

// blocks whole 16-byte blocks from input to output, which may be the same
// buffer. The direction is the schedule's: an encryption schedule from
// mbedtls_aes_setkey_enc enciphers, a decryption one from
// mbedtls_aes_setkey_dec deciphers, as encrypt says. A vector path runs
// only inside a saved vector state.
VOID AesCryptBlocks(AesPath path, const mbedtls_aes_context* schedule, BOOLEAN encrypt, ULONG blocks,
                    const UCHAR* input, UCHAR* output);

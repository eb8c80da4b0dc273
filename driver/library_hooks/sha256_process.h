// The compression step of the crypto library's SHA-256, supplied by the
// driver: the SHA instructions where the processor has them, the library's
// own routine elsewhere. Callers hash inside a saved vector state of
// Sha256VectorState().
#pragma once

#include "ntkernel.h"

#include <mbedtls/sha256.h>

// The register state the fast step touches; 0 when the processor has none.
ULONG64 Sha256VectorState();

extern "C" {
// The library's own step, built under this name beside the one it calls.
int LibrarySha256Process(mbedtls_sha256_context* ctx, const unsigned char data[64]);
}

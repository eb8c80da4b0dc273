// Memory of the crypto library. Its configuration
// (third_party/mbedtls/korvane_mbedtls_config.h) makes it call these in
// place of calloc and free. Its blocks are untagged non-paged pool, unlike
// the driver's own, and are freed with tag 0.
#pragma once

#include "ntkernel.h"

extern "C" {

// count × size bytes of non-paged pool, zero-filled; null when the product
// overflows or the pool is exhausted.
PVOID LibraryCalloc(SIZE_T count, SIZE_T size);

// Returns a block of LibraryCalloc to the pool; null is ignored.
VOID LibraryFree(PVOID block);
}

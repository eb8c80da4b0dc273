// The formatter the crypto library gets in kernel mode: it writes nothing
// and reports failure, so that the library's callers see a buffer too small.
#include "ntkernel.h"

#include "korvane_mbedtls_config.h"

extern "C" int LibraryRefusedFormat(char*, size_t, const char*, ...)
{
    return -1;
}

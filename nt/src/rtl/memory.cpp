/*
 * Compares memory byte by byte up to the first difference, and clears it.
 */
#include "ntkernel.h"

SIZE_T RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length)
{
    auto* left = static_cast<const UCHAR*>(source1);
    auto* right = static_cast<const UCHAR*>(source2);
    SIZE_T same = 0;
    while (same < length && left[same] == right[same]) {
        ++same;
    }
    return same;
}

VOID RtlSecureZeroMemory(PVOID destination, SIZE_T length)
{
    // Volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile UCHAR* bytes = static_cast<volatile UCHAR*>(destination);
    for (SIZE_T i = 0; i < length; ++i) {
        bytes[i] = 0;
    }
}

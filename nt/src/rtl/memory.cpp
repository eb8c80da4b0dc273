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
    // A fill the compiler may not drop, as fast as a plain one.
    explicit_bzero(destination, length);
}

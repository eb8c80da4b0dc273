#include "driver/library_hooks/library_memory.h"

extern "C" PVOID LibraryCalloc(SIZE_T count, SIZE_T size)
{
    if (size != 0 && count > static_cast<SIZE_T>(-1) / size) {
        return nullptr;
    }
    const SIZE_T bytes = count * size;
    PVOID block = ExAllocatePool(NonPagedPool, bytes);
    if (block != nullptr) {
        RtlZeroMemory(block, bytes);
    }
    return block;
}

extern "C" VOID LibraryFree(PVOID block)
{
    if (block != nullptr) {
        ExFreePoolWithTag(block, 0);
    }
}

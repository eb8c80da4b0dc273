/*
 * Frees blocks under the driver's tag, with null allowed throughout; adopting a block first frees
 * the one held before.
 */
#include "driver/core/pool_buffer.h"

VOID FreePoolBlock(PVOID block)
{
    if (block != nullptr) {
        ExFreePoolWithTag(block, DriverPoolTag);
    }
}

VOID WipeAndFreePoolBlock(PVOID block, SIZE_T size)
{
    if (block != nullptr) {
        // Unlike a plain memset, this wipe is not optimised away before the free.
        RtlSecureZeroMemory(block, size);
        FreePoolBlock(block);
    }
}

VOID PoolBuffer::Adopt(PVOID block)
{
    Free();
    block_ = block;
}

VOID PoolBuffer::Free()
{
    FreePoolBlock(block_);
    block_ = nullptr;
}

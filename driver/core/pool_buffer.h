// Owns one pool block of the driver's tag.
#pragma once

#include "driver/core/pool_tag.h"

// Frees a non-null pool block of the driver's tag.
VOID FreePoolBlock(PVOID block);
// Zeroes the `size` bytes of a block that held secrets, then frees it; null is allowed.
VOID WipeAndFreePoolBlock(PVOID block, SIZE_T size);

class PoolBuffer {
public:
    PoolBuffer() = default;
    ~PoolBuffer() { Free(); }
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;

    PVOID Get() const { return block_; }
    // Takes ownership of a block of the driver's tag.
    VOID Adopt(PVOID block);
    VOID Free();

private:
    PVOID block_ = nullptr;
};

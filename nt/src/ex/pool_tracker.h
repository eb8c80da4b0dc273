// Bookkeeping of every live pool block, for the verifier.
#pragma once

#include "ntkernel.h"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace nt {

class PoolTracker {
public:
    static PoolTracker& Instance();

    void Add(const void* block, size_t size, ULONG tag);
    // False when the block is not live (a double free or a foreign pointer).
    bool Remove(const void* block, ULONG* tag, size_t* size);
    size_t LiveCount() const;
    void ForEach(const std::function<void(const void*, size_t, ULONG)>& visit) const;
    // Frees whatever is left: the memory of a driver that never unloads,
    // when the machine powers off.
    void ReleaseAll();

private:
    struct Block {
        size_t size;
        ULONG tag;
    };
    mutable std::mutex lock_;
    std::unordered_map<const void*, Block> blocks_;
};

} // namespace nt

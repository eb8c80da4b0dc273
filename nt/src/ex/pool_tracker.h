// Bookkeeping of every live pool block, for the verifier.
#pragma once

#include "ntkernel.h"

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nt {

class PoolTracker {
public:
    static PoolTracker& Instance();

    // A resident block (non-paged pool) keeps its pages in memory and out
    // of core dumps while it lives.
    void Add(const void* block, size_t size, ULONG tag, bool resident);
    // False when the block is not live (a double free or a foreign pointer).
    bool Remove(const void* block, ULONG* tag, size_t* size);
    size_t LiveCount() const;
    void ForEach(const std::function<void(const void*, size_t, ULONG)>& visit) const;
    // While kept, a freed block's bytes are copied here before the block
    // goes, so that a scan can still find what the driver left in it.
    void KeepFreedContents(bool keep);
    void RememberFreed(const void* block, size_t size);
    void ForEachFreed(const std::function<void(const void*, size_t)>& visit) const;
    // Frees whatever is left: the memory of a driver that never unloads,
    // when the machine powers off.
    void ReleaseAll();

private:
    struct Block {
        size_t size;
        ULONG tag;
        bool resident;
    };
    mutable std::mutex lock_;
    std::unordered_map<const void*, Block> blocks_;
    bool keepFreed_ = false;               // guarded by lock_
    std::deque<std::vector<UCHAR>> freed_; // guarded by lock_, oldest first
    size_t freedBytes_ = 0;                // guarded by lock_
};

} // namespace nt

// Non-paged pool is never paged out: its blocks hold what must not reach
// a disk, the slots' cipher contexts among them. Their host pages are
// locked in memory and left out of core dumps while any block on them
// lives; a page shared with a neighbour is counted, so that freeing one
// block leaves the other's page as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace nt {

class ResidentPages {
public:
    static ResidentPages& Instance();

    void Hold(const void* block, size_t size) { Change(block, size, true); }
    void Release(const void* block, size_t size) { Change(block, size, false); }

private:
    void Change(const void* block, size_t size, bool hold);
    // Counts one block more or fewer on `page`: whether that was its first
    // block held or its last let go.
    bool Turns(uintptr_t page, bool hold);
    // Locks or unlocks the run of `pages` pages from `first`.
    void Apply(uintptr_t first, size_t pages, bool hold);

    std::mutex lock_;
    std::unordered_map<uintptr_t, unsigned> holders_; // blocks on each page; guarded by lock_
    bool warned_ = false;                             // guarded by lock_
};

} // namespace nt

#include "ex/resident_pages.h"

#include "ntkernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nt {

ResidentPages& ResidentPages::Instance()
{
    static ResidentPages pages;
    return pages;
}

void ResidentPages::Apply(uintptr_t first, size_t pages, bool hold)
{
    void* start = reinterpret_cast<void*>(first * PAGE_SIZE);
    const size_t length = pages * PAGE_SIZE;
    // The system calls themselves: the sanitizers' runtimes make mlock and
    // munlock do nothing.
    if (!hold) {
        ::madvise(start, length, MADV_DODUMP);
        ::syscall(SYS_munlock, start, length);
        return;
    }
    ::madvise(start, length, MADV_DONTDUMP);
    // Past the host's memory-lock limit (ulimit -l) a block stays pageable;
    // that is said once.
    if (::syscall(SYS_mlock, start, length) != 0 && !warned_) {
        warned_ = true;
        std::fprintf(stderr, "nt: non-paged pool beyond the memory-lock limit stays pageable (mlock: %s)\n",
                     std::strerror(errno));
    }
}

bool ResidentPages::Turns(uintptr_t page, bool hold)
{
    if (hold) {
        return ++holders_[page] == 1;
    }
    auto found = holders_.find(page);
    if (found == holders_.end() || --found->second != 0) {
        return false;
    }
    holders_.erase(found);
    return true;
}

void ResidentPages::Change(const void* block, size_t size, bool hold)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = start / PAGE_SIZE;
    const uintptr_t end = (start + size + PAGE_SIZE - 1) / PAGE_SIZE;
    // A page the block covers whole holds no other block; only its end
    // pages may be shared, and are counted.
    const uintptr_t wholeFirst = (start + PAGE_SIZE - 1) / PAGE_SIZE;
    const uintptr_t wholeEnd = (start + size) / PAGE_SIZE;
    std::lock_guard guard(lock_);
    // Pages whose first block came or whose last went change, in runs.
    uintptr_t run = 0;
    size_t length = 0;
    const auto apply = [&] {
        if (length > 0) {
            Apply(run, length, hold);
            length = 0;
        }
    };
    for (uintptr_t page = first; page < end; ++page) {
        const bool whole = page >= wholeFirst && page < wholeEnd;
        if (!whole && !Turns(page, hold)) {
            apply();
        } else if (length++ == 0) {
            run = page;
        }
    }
    apply();
}

} // namespace nt

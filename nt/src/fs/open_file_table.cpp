/*
 * Owns opens under their own address, so the raw pointer Adopt hands out is enough for Discard to
 * find and destroy the open.
 */
#include "fs/open_file_table.h"

namespace nt {

OpenFile* OpenFileTable::Adopt(std::unique_ptr<OpenFile> open)
{
    OpenFile* raw = open.get();
    std::lock_guard guard(lock_);
    opens_.emplace(raw, std::move(open));
    return raw;
}

void OpenFileTable::Discard(OpenFile* open)
{
    // Declared before the guard, so the open is destroyed after the lock is released.
    std::unique_ptr<OpenFile> owned;
    std::lock_guard guard(lock_);
    auto found = opens_.find(open);
    if (found != opens_.end()) {
        owned = std::move(found->second);
        opens_.erase(found);
    }
}

} // namespace nt

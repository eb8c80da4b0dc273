/*
 * Keeps share access and flush counts under one lock, so that checking an open against the others
 * and adding it are a single step. Records are made on first use and stay, so flush counts outlast
 * the opens.
 */
#include "fs/host_file_registry.h"

namespace nt {

NTSTATUS HostFileRegistry::Admit(const HostFileId& id, const FILE_OBJECT& file)
{
    std::lock_guard guard(lock_);
    return records_[id].share.CheckAndAdd(file);
}

void HostFileRegistry::Release(const HostFileId& id, const FILE_OBJECT& file)
{
    std::lock_guard guard(lock_);
    records_[id].share.Remove(file);
}

void HostFileRegistry::CountFlush(const HostFileId& id)
{
    std::lock_guard guard(lock_);
    ++records_[id].flushes;
}

unsigned long HostFileRegistry::Flushes(const HostFileId& id) const
{
    std::lock_guard guard(lock_);
    // Looks up without operator[], so asking about an unknown file adds no record.
    auto found = records_.find(id);
    return found == records_.end() ? 0 : found->second.flushes;
}

} // namespace nt

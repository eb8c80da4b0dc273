/*
 * Backs the driver pool routines with the host's heap and keeps a record of each live block. An
 * allocation goes through Allocate, which fills the block with a pattern and enters it in
 * PoolTracker. A free takes the record out first, compares tags, may save the contents and gives
 * the memory back last. The tracker's lock_ guards its tables, and blocks outside paged pool are
 * also held in ResidentPages while they are recorded.
 */
#include "ex/pool_tracker.h"
#include "ex/resident_pages.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <cstdlib>
#include <vector>

namespace nt {
namespace {

// Fresh pool holds this pattern, so that a driver that forgets to fill what
// it allocated reads recognisable garbage rather than lucky zeros.
constexpr UCHAR FreshPoolPattern = 0xC5;
// The most that kept contents of freed blocks may take.
constexpr size_t FreedContentsBudget = size_t{256} << 20;

SIZE_T RoundToPages(SIZE_T size)
{
    // The mask needs PAGE_SIZE to be a power of two: with 4096-byte pages, 4097 becomes 8192 and
    // 4096 stays.
    return (size + PAGE_SIZE - 1) & ~SIZE_T{PAGE_SIZE - 1};
}

// Blocks of a page or more start on a page, as the system's pool gives them:
// drivers rely on it, and some processors copy from the host's page cache
// several times slower into a block that starts a few bytes past a page
// boundary, where the host's allocator puts large blocks.
PVOID Allocate(POOL_TYPE type, SIZE_T size, ULONG tag)
{
    if (InjectedAllocationFailure(size, tag)) {
        return nullptr;
    }
    // An empty request still gets an address of its own, so null means failure alone.
    if (size == 0) {
        size = 1;
    }
    // aligned_alloc wants a multiple of the alignment, hence the rounding; the tracker is told the
    // unrounded size.
    void* block = size < PAGE_SIZE ? std::malloc(size) : std::aligned_alloc(PAGE_SIZE, RoundToPages(size));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, FreshPoolPattern, size);
    PoolTracker::Instance().Add(block, size, tag, type != PagedPool);
    return block;
}

// The tag's lowest byte is its first character: 0x64636261 reads 'abcd'. A zero byte ends the name
// early.
std::string TagName(ULONG tag)
{
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    }
    return tag == 0 ? std::string("0") : "'" + std::string(text) + "'";
}

} // namespace

PoolTracker& PoolTracker::Instance()
{
    static PoolTracker tracker;
    return tracker;
}

void PoolTracker::Add(const void* block, size_t size, ULONG tag, bool resident)
{
    // The pages are held before the record appears, so whoever finds the record can release them.
    if (resident) {
        ResidentPages::Instance().Hold(block, size);
    }
    std::lock_guard guard(lock_);
    blocks_[block] = {size, tag, resident};
}

// The memory must be freed after this, not before: otherwise the host could hand the address out
// again and the new block's record would be erased here. The outputs are written on success alone.
bool PoolTracker::Remove(const void* block, ULONG* tag, size_t* size)
{
    std::lock_guard guard(lock_);
    auto found = blocks_.find(block);
    if (found == blocks_.end()) {
        return false;
    }
    *tag = found->second.tag;
    *size = found->second.size;
    if (found->second.resident) {
        ResidentPages::Instance().Release(block, found->second.size);
    }
    blocks_.erase(found);
    return true;
}

size_t PoolTracker::LiveCount() const
{
    std::lock_guard guard(lock_);
    return blocks_.size();
}

void PoolTracker::ForEach(const std::function<void(const void*, size_t, ULONG)>& visit) const
{
    std::vector<std::pair<const void*, Block>> copy;
    {
        std::lock_guard guard(lock_);
        copy.assign(blocks_.begin(), blocks_.end());
    }
    for (auto& [block, info] : copy) {
        visit(block, info.size, info.tag);
    }
}

void PoolTracker::KeepFreedContents(bool keep)
{
    std::lock_guard guard(lock_);
    keepFreed_ = keep;
    if (!keep) {
        freed_.clear();
        freedBytes_ = 0;
    }
}

void PoolTracker::RememberFreed(const void* block, size_t size)
{
    std::lock_guard guard(lock_);
    if (!keepFreed_) {
        return;
    }
    const auto* bytes = static_cast<const UCHAR*>(block);
    freed_.emplace_back(bytes, bytes + size);
    freedBytes_ += size;
    // The newest contents stay even when they alone exceed the budget: with 200 MiB kept, adding
    // 100 MiB drops the 200, while a lone 300 MiB remains.
    while (freedBytes_ > FreedContentsBudget && freed_.size() > 1) {
        freedBytes_ -= freed_.front().size();
        freed_.pop_front();
    }
}

void PoolTracker::ForEachFreed(const std::function<void(const void*, size_t)>& visit) const
{
    // Unlike ForEach, which visits a copy, this holds lock_ throughout, so the visitor must not
    // call the tracker or the pool routines.
    std::lock_guard guard(lock_);
    for (const std::vector<UCHAR>& contents : freed_) {
        visit(contents.data(), contents.size());
    }
}

void PoolTracker::ReleaseAll()
{
    std::lock_guard guard(lock_);
    for (auto& [block, info] : blocks_) {
        if (info.resident) {
            ResidentPages::Instance().Release(block, info.size);
        }
        std::free(const_cast<void*>(block));
    }
    blocks_.clear();
    keepFreed_ = false;
    freed_.clear();
    freedBytes_ = 0;
}

} // namespace nt

using namespace nt;

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes)
{
    return Allocate(poolType, numberOfBytes, 0);
}

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    return Allocate(poolType, numberOfBytes, tag);
}

VOID ExFreePoolWithTag(PVOID block, ULONG tag)
{
    if (block == nullptr) {
        Violation("ExFreePoolWithTag called with a null block");
        return;
    }
    ULONG allocatedTag = 0;
    size_t size = 0;
    if (!PoolTracker::Instance().Remove(block, &allocatedTag, &size)) {
        Violation("pool block freed twice or never allocated (freed with tag " + TagName(tag) + ")");
        return;
    }
    if (allocatedTag != tag) {
        Violation("pool block of " + std::to_string(size) + " bytes allocated with tag " + TagName(allocatedTag) +
                  " freed with tag " + TagName(tag));
    }
    PoolTracker::Instance().RememberFreed(block, size);
    std::free(block);
}

// Tag 0 matches what ExAllocatePool records; a block allocated with a nonzero tag is reported as a
// mismatch.
VOID ExFreePool(PVOID block)
{
    ExFreePoolWithTag(block, 0);
}

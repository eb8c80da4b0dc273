/*
 * Implements interlocked operations in two ways. The list calls hold the caller's spin lock, so
 * they are atomic only against code that takes the same lock. The others apply std::atomic_ref to
 * the caller's plain variable, with sequentially consistent order for exchanges and counts, and
 * acquire or release order for plain loads and stores.
 */
#include "ntkernel.h"

#include <atomic>

namespace {

// Ties the lock to a scope, so each return path releases it; a copy would release it twice.
class SpinLockHeld {
public:
    explicit SpinLockHeld(PKSPIN_LOCK lock) : lock_(lock) { KeAcquireSpinLock(lock_, &irql_); }
    ~SpinLockHeld() { KeReleaseSpinLock(lock_, irql_); }
    SpinLockHeld(const SpinLockHeld&) = delete;
    SpinLockHeld& operator=(const SpinLockHeld&) = delete;

private:
    PKSPIN_LOCK lock_;
    KIRQL irql_ = PASSIVE_LEVEL;
};

} // namespace

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock)
{
    SpinLockHeld held(lock);
    // Must be read before the insertion, after which Blink is the new entry. An empty head points
    // to itself, hence the null.
    PLIST_ENTRY previousLast = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    return previousLast;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock)
{
    SpinLockHeld held(lock);
    PLIST_ENTRY previousFirst = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    return previousFirst;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock)
{
    SpinLockHeld held(lock);
    // Test and removal share one hold of the lock, so no other holder can empty the list in
    // between.
    return IsListEmpty(head) ? nullptr : RemoveHeadList(head);
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return std::atomic_ref<PVOID>(*const_cast<PVOID*>(target)).exchange(value);
}

PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand)
{
    std::atomic_ref<PVOID>(*const_cast<PVOID*>(destination)).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LONG InterlockedIncrement(LONG volatile* addend)
{
    // fetch_add yields the old value: from 4 it stores 5, and adding 1 returns 5.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG volatile* addend)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_sub(1) - 1;
}

LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    // On failure this call overwrites comparand with the value found; on success they were already
    // equal. With 5 stored and comparand 3, nothing is written and 5 is returned.
    std::atomic_ref<LONG>(*const_cast<LONG*>(destination)).compare_exchange_strong(comparand, exchange);
    return comparand;
}

UCHAR ReadUCharAcquire(const volatile UCHAR* source)
{
    // Once this sees a value from WriteUCharRelease, the writes made before that store are visible
    // too.
    return std::atomic_ref<UCHAR>(*const_cast<UCHAR*>(source)).load(std::memory_order_acquire);
}

VOID WriteUCharRelease(volatile UCHAR* destination, UCHAR value)
{
    std::atomic_ref<UCHAR>(*const_cast<UCHAR*>(destination)).store(value, std::memory_order_release);
}

LONG ReadLongAcquire(const volatile LONG* source)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(source)).load(std::memory_order_acquire);
}

VOID WriteLongRelease(volatile LONG* destination, LONG value)
{
    std::atomic_ref<LONG>(*const_cast<LONG*>(destination)).store(value, std::memory_order_release);
}

ULONG64 ReadULong64Acquire(const volatile ULONG64* source)
{
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(source)).load(std::memory_order_acquire);
}

VOID WriteULong64Release(volatile ULONG64* destination, ULONG64 value)
{
    std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(destination)).store(value, std::memory_order_release);
}

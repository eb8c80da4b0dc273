/*
 * Spin locks as one word, 0 when free and 1 when held, yielding the processor between attempts.
 */
#include "ntkernel.h"

#include <atomic>
#include <thread>

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock)
{
    std::atomic_ref<ULONG_PTR>(*spinLock).store(0);
}

VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, KIRQL* oldIrql)
{
    std::atomic_ref<ULONG_PTR> lock(*spinLock);
    ULONG_PTR expected = 0;
    while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange stores the value seen, 1; kept, it would match a held lock.
        expected = 0;
        std::this_thread::yield();
    }
    *oldIrql = PASSIVE_LEVEL;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL)
{
    std::atomic_ref<ULONG_PTR>(*spinLock).store(0, std::memory_order_release);
}

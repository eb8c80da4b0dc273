#include "ke/dispatcher.h"

#include <atomic>

#include "ke/spin_wait.h"
#include "kernel_state.h"
#include "ps/thread.h"
#include "verifier/verifier_state.h"

namespace nt {
namespace {

// Signal states change under the dispatcher lock; waiters about to sleep
// also read them without it, so the stores are atomic.
void StoreSignalState(LONG* state, LONG value)
{
    std::atomic_ref<LONG>(*state).store(value, std::memory_order_relaxed);
}

struct WaitBlock {
    LIST_ENTRY entry;
    ThreadState* thread;
    bool satisfied;
};

WaitBlock* BlockOf(PLIST_ENTRY entry)
{
    return CONTAINING_RECORD(entry, WaitBlock, entry);
}

void Satisfy(PLIST_ENTRY entry)
{
    WaitBlock* block = BlockOf(entry);
    RemoveEntryList(entry);
    block->satisfied = true;
    block->thread->wake.notify_all();
}

void ReleaseWaiters(DISPATCHER_HEADER* header)
{
    if (header->Type == EventSynchronizationObject) {
        if (!IsListEmpty(&header->WaitListHead)) {
            Satisfy(header->WaitListHead.Flink);
            StoreSignalState(&header->SignalState, 0);
        }
        return;
    }
    while (!IsListEmpty(&header->WaitListHead)) {
        Satisfy(header->WaitListHead.Flink);
    }
}

} // namespace

void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type)
{
    header->Type = type;
    header->Signalling = 0;
    header->Size = 0;
    header->Reserved = 0;
    StoreSignalState(&header->SignalState, 0);
    InitializeListHead(&header->WaitListHead);
}

void SignalObject(DISPATCHER_HEADER* header)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    StoreSignalState(&header->SignalState, 1);
    ReleaseWaiters(header);
}

void WakeAllWaiters()
{
    std::lock_guard guard(Kernel().dispatcherLock);
    for (ThreadState* thread : Kernel().threads) {
        thread->wake.notify_all();
    }
}

} // namespace nt

using namespace nt;

VOID KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    InitializeDispatcherHeader(&event->Header,
                               type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject);
    StoreSignalState(&event->Header.SignalState, state ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    LONG previous = event->Header.SignalState;
    StoreSignalState(&event->Header.SignalState, 1);
    ReleaseWaiters(&event->Header);
    return previous;
}

LONG KeResetEvent(PRKEVENT event)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    LONG previous = event->Header.SignalState;
    StoreSignalState(&event->Header.SignalState, 0);
    return previous;
}

VOID KeClearEvent(PRKEVENT event)
{
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    return event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    ThreadState& self = CurrentThreadState();
    KernelState& kernel = Kernel();
    // A wait that would sleep first spins briefly: the signal it waits for
    // (a queued request, its answer) often comes within microseconds.
    std::unique_lock lock(kernel.dispatcherLock, std::defer_lock);
    if (timeout == nullptr || timeout->QuadPart != 0) {
        // The state is read without the lock until it looks signalled.
        SpinBriefly([&] {
            if (std::atomic_ref<LONG>(header->SignalState).load(std::memory_order_relaxed) <= 0) {
                return false;
            }
            // The signaller may still hold the lock; sleeping on it would
            // cost what the spin saves.
            if (!lock.try_lock()) {
                return false;
            }
            if (header->SignalState > 0) {
                return true;
            }
            lock.unlock();
            return false;
        });
    }
    if (!lock.owns_lock()) {
        lock.lock();
    }
    if (header->SignalState > 0) {
        if (header->Type == EventSynchronizationObject) {
            StoreSignalState(&header->SignalState, 0);
        }
        return STATUS_WAIT_0;
    }
    LONGLONG deadline = 0;
    if (timeout != nullptr) {
        if (timeout->QuadPart == 0) {
            return STATUS_TIMEOUT;
        }
        if (timeout->QuadPart > 0) {
            Violation("absolute wait time-outs are not supported by this platform");
            return STATUS_NOT_SUPPORTED;
        }
        deadline = kernel.clock.Now() - timeout->QuadPart;
    }
    WaitBlock block{{}, &self, false};
    InsertTailList(&header->WaitListHead, &block.entry);
    while (!block.satisfied && !kernel.poweringOff) {
        if (timeout == nullptr) {
            self.wake.wait(lock);
        } else if (!kernel.clock.WaitUntil(lock, self.wake, deadline)) {
            break;
        }
    }
    if (block.satisfied) {
        return STATUS_WAIT_0;
    }
    RemoveEntryList(&block.entry);
    if (kernel.poweringOff) {
        lock.unlock();
        throw ThreadTermination{STATUS_SUCCESS};
    }
    return STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval)
{
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    KeWaitForSingleObject(&never, Executive, mode, alertable, interval);
    return STATUS_SUCCESS;
}

VOID KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    currentTime->QuadPart = Kernel().clock.Now();
}

KIRQL KeGetCurrentIrql()
{
    return PASSIVE_LEVEL;
}

#include "ke/dispatcher.h"

#include "ke/kernel_state.h"
#include "ke/kernel_thread.h"
#include "verifier/verifier_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace nt {
namespace {

using std::chrono::nanoseconds;
// NT's unit of time, which the kernel's interface counts in.
using NtInterval = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

struct WaitBlock {
    LIST_ENTRY entry;
    DISPATCHER_HEADER* object;
    KernelThread* thread;
    bool timed;
};

// The signal state says whether anybody waits, so that a wait that finds
// the object signalled, and a set that finds nobody waiting, need no
// dispatcher lock: 1 signalled, 0 not, Waited not signalled with waiters
// on the wait list. Only the lock's holder moves it to or from Waited.
constexpr LONG Waited = -1;

std::atomic_ref<LONG> SignalStateOf(DISPATCHER_HEADER* header)
{
    return std::atomic_ref<LONG>(header->SignalState);
}

// Takes the signal if the object holds one: a synchronization event's is
// consumed, any other object's stays.
bool TakeSignal(DISPATCHER_HEADER* header)
{
    std::atomic_ref<LONG> state = SignalStateOf(header);
    if (header->Type != EventSynchronizationObject) {
        return state.load(std::memory_order_acquire) > 0;
    }
    LONG signalled = 1;
    return state.compare_exchange_strong(signalled, 0, std::memory_order_acquire, std::memory_order_relaxed);
}

// Under the dispatcher lock, before a waiter joins the wait list; false
// when a set without the lock signalled the object meanwhile and the
// waiter took the signal instead.
bool MarkWaited(DISPATCHER_HEADER* header)
{
    std::atomic_ref<LONG> state = SignalStateOf(header);
    LONG seen = state.load(std::memory_order_relaxed);
    for (;;) {
        if (seen == Waited) {
            return true;
        }
        if (seen > 0) {
            if (TakeSignal(header)) {
                return false;
            }
            seen = state.load(std::memory_order_relaxed);
        } else if (state.compare_exchange_weak(seen, Waited, std::memory_order_relaxed)) {
            return true;
        }
    }
}

// Under the dispatcher lock, once a waiter has left the wait list.
void UnmarkIfNobodyWaits(DISPATCHER_HEADER* header)
{
    if (IsListEmpty(&header->WaitListHead)) {
        SignalStateOf(header).store(0, std::memory_order_relaxed);
    }
}

WaitBlock* BlockOf(PLIST_ENTRY entry)
{
    return CONTAINING_RECORD(entry, WaitBlock, entry);
}

// `entry` is off its object's wait list already. The waiter may return as
// soon as its word says so, and its block with it; its thread outlives the
// dispatcher lock that the caller holds.
void Satisfy(PLIST_ENTRY entry)
{
    WaitBlock* block = BlockOf(entry);
    WaitWord& word = block->thread->wake;
    if (block->timed) {
        Kernel().clock.RemoveTimedWaiter(&word);
    }
    word.Satisfy();
}

// Under the dispatcher lock. A synchronization event with a waiter
// releases that one waiter and stays unsignalled; anything else becomes
// signalled and releases every waiter. The object is done with before any
// waiter is told: a waiter that returns may take the object with it, as
// one on its own stack goes.
void Signal(DISPATCHER_HEADER* header)
{
    PLIST_ENTRY waiters = &header->WaitListHead;
    if (header->Type == EventSynchronizationObject && !IsListEmpty(waiters)) {
        PLIST_ENTRY first = RemoveHeadList(waiters);
        UnmarkIfNobodyWaits(header);
        Satisfy(first);
        return;
    }
    LIST_ENTRY released;
    InitializeListHead(&released);
    while (!IsListEmpty(waiters)) {
        InsertTailList(&released, RemoveHeadList(waiters));
    }
    // A waiter that sees the signal without the lock may return, and take
    // the object with it, at once.
    SignalStateOf(header).store(1, std::memory_order_release);
    while (!IsListEmpty(&released)) {
        Satisfy(RemoveHeadList(&released));
    }
}

} // namespace

void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type)
{
    header->Type = type;
    header->Signalling = 0;
    header->Size = 0;
    header->Reserved = 0;
    header->SignalState = 0;
    InitializeListHead(&header->WaitListHead);
}

void SignalObject(DISPATCHER_HEADER* header)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    Signal(header);
}

void WakeAllWaiters()
{
    std::lock_guard guard(Kernel().dispatcherLock);
    for (KernelThread* thread : Kernel().threads) {
        thread->wake.Nudge();
    }
}

} // namespace nt

using namespace nt;

VOID KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    InitializeDispatcherHeader(&event->Header,
                               type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject);
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
{
    // With nobody waiting the set is the exchange alone, which releases the
    // setter's writes to whoever takes the signal, even when the event was
    // signalled already.
    std::atomic_ref<LONG> state = SignalStateOf(&event->Header);
    LONG seen = state.load(std::memory_order_relaxed);
    while (seen != Waited) {
        if (state.compare_exchange_weak(seen, 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            return seen;
        }
    }
    std::lock_guard guard(Kernel().dispatcherLock);
    LONG previous = std::max(state.load(std::memory_order_relaxed), LONG{0});
    Signal(&event->Header);
    return previous;
}

LONG KeResetEvent(PRKEVENT event)
{
    LONG signalled = 1;
    return SignalStateOf(&event->Header)
                   .compare_exchange_strong(signalled, 0, std::memory_order_acq_rel, std::memory_order_relaxed)
               ? 1
               : 0;
}

VOID KeClearEvent(PRKEVENT event)
{
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event)
{
    return std::max(SignalStateOf(&event->Header).load(std::memory_order_acquire), LONG{0});
}

namespace nt {
namespace {

// A relative time-out, a negative count of NT's units. One longer than the
// clock can hold past any moment it will reach waits as good as for ever.
nanoseconds RelativeTimeout(LONGLONG timeout)
{
    constexpr LONGLONG Longest = std::chrono::duration_cast<NtInterval>(nanoseconds::max() / 2).count();
    return NtInterval(timeout < -Longest ? Longest : -timeout);
}

// Ends a wait that no signal satisfied, under the dispatcher lock: a
// signal that came meanwhile still counts, for it was taken for this waiter.
NTSTATUS LeaveWait(WaitBlock& block, bool powerOff)
{
    KernelState& kernel = Kernel();
    std::unique_lock lock(kernel.dispatcherLock);
    WaitWord& word = block.thread->wake;
    if (word.Satisfied()) {
        return STATUS_WAIT_0;
    }
    RemoveEntryList(&block.entry);
    UnmarkIfNobodyWaits(block.object);
    if (block.timed) {
        kernel.clock.RemoveTimedWaiter(&word);
    }
    if (powerOff) {
        lock.unlock();
        throw ThreadTermination{STATUS_SUCCESS};
    }
    return STATUS_TIMEOUT;
}

// `spin`: whether the answer may come from another processor soon, as a
// signal does and the mere passing of time does not.
NTSTATUS WaitForObject(DISPATCHER_HEADER* header, PLARGE_INTEGER timeout, bool spin)
{
    if (TakeSignal(header)) {
        return STATUS_WAIT_0;
    }
    KernelState& kernel = Kernel();
    std::unique_lock lock(kernel.dispatcherLock);
    // A signal that came before the lock was taken still counts.
    if (TakeSignal(header)) {
        return STATUS_WAIT_0;
    }
    nanoseconds deadline{0};
    if (timeout != nullptr) {
        if (timeout->QuadPart == 0) {
            return STATUS_TIMEOUT;
        }
        if (timeout->QuadPart > 0) {
            Violation("absolute wait time-outs are not supported by this platform");
            return STATUS_NOT_SUPPORTED;
        }
        deadline = kernel.clock.Now() + RelativeTimeout(timeout->QuadPart);
    }
    if (!MarkWaited(header)) {
        return STATUS_WAIT_0;
    }
    WaitBlock block{{}, header, CurrentThread()->State, timeout != nullptr};
    WaitWord& word = block.thread->wake;
    word.Arm();
    InsertTailList(&header->WaitListHead, &block.entry);
    if (block.timed) {
        kernel.clock.AddTimedWaiter(&word);
    }
    // A power-off that began before the word was armed nudged nothing.
    if (kernel.poweringOff) {
        lock.unlock();
        return LeaveWait(block, true);
    }
    lock.unlock();
    std::optional<nanoseconds> hostDeadline = block.timed ? kernel.clock.HostDeadline(deadline) : std::nullopt;
    for (;;) {
        WaitWord::Outcome outcome = word.Wait(hostDeadline, spin);
        spin = false;
        if (outcome == WaitWord::Outcome::Satisfied) {
            return STATUS_WAIT_0;
        }
        bool powerOff = kernel.poweringOff;
        if (powerOff || (block.timed && kernel.clock.Now() >= deadline)) {
            return LeaveWait(block, powerOff);
        }
    }
}

} // namespace
} // namespace nt

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    return WaitForObject(static_cast<DISPATCHER_HEADER*>(object), timeout, true);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
{
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    WaitForObject(&never.Header, interval, false);
    return STATUS_SUCCESS;
}

VOID KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    currentTime->QuadPart = std::chrono::duration_cast<NtInterval>(Kernel().clock.Now()).count();
}

KIRQL KeGetCurrentIrql()
{
    return PASSIVE_LEVEL;
}

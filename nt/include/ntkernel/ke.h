// The kernel: processor modes and IRQL, spin locks, events and waits,
// thread priorities and the extended processor state.
#pragma once

#include "ntkernel/rtl.h"
#include "ntkernel/status.h"

// Processor modes, IRQL, priorities.
#define KernelMode 0
#define UserMode 1
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define IO_NO_INCREMENT 0
#define IO_DISK_INCREMENT 1
#define EVENT_INCREMENT 1

KIRQL KeGetCurrentIrql();

// Spin locks.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock);
VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, KIRQL* oldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);

// Dispatcher objects.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Reserved;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef enum _EVENT_TYPE {
    NotificationEvent = 0,
    SynchronizationEvent = 1,
} EVENT_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef enum _KWAIT_REASON {
    Executive = 0,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
} KWAIT_REASON;

VOID KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
VOID KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
// Waits on an event, a thread or a process. A negative timeout is relative,
// in 100-nanosecond units; a null timeout waits for ever.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);
VOID KeQuerySystemTime(PLARGE_INTEGER currentTime);

// Threads and processes, opaque to callers.
typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD, ETHREAD, *PETHREAD;
typedef struct _KPROCESS KPROCESS, *PKPROCESS, *PRKPROCESS, EPROCESS, *PEPROCESS;

PKTHREAD KeGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

// Extended processor state.
// Kernel code saves the register state of the features it is about to use
// and restores it before it returns; saves nest and are restored in reverse
// order on the thread that made them.
#define XSTATE_MASK_LEGACY_FLOATING_POINT (1ULL << 0)
#define XSTATE_MASK_LEGACY_SSE (1ULL << 1)
#define XSTATE_MASK_LEGACY (XSTATE_MASK_LEGACY_FLOATING_POINT | XSTATE_MASK_LEGACY_SSE)
#define XSTATE_MASK_GSSE (1ULL << 2)
#define XSTATE_MASK_AVX XSTATE_MASK_GSSE
#define XSTATE_MASK_AVX512 ((1ULL << 5) | (1ULL << 6) | (1ULL << 7))

// Opaque to callers, who only provide the storage.
typedef struct _XSTATE_SAVE {
    struct _XSTATE_SAVE* Prev;
    PVOID Owner;
    ULONG64 Mask;
    UCHAR Level;
} XSTATE_SAVE, *PXSTATE_SAVE;

typedef struct _KFLOATING_SAVE {
    XSTATE_SAVE State;
} KFLOATING_SAVE, *PKFLOATING_SAVE;

// The features of featureMask whose state the system saves and restores.
ULONG64 RtlGetEnabledExtendedFeatures(ULONG64 featureMask);
// mask must name enabled features only. STATUS_INSUFFICIENT_RESOURCES when
// no save area could be had; nothing is saved then.
NTSTATUS KeSaveExtendedProcessorState(ULONG64 mask, PXSTATE_SAVE xStateSave);
VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE xStateSave);
// The x87 and SSE state alone. STATUS_ILLEGAL_FLOAT_CONTEXT without a
// floating-point unit, STATUS_INSUFFICIENT_RESOURCES without a save area.
NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE floatSave);
NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE floatSave);

// Not an NT routine: this platform's verifier hook. Code about to use the
// register state in mask says so, and the verifier reports it unless the
// calling thread has that state saved.
#define NT_VERIFIER_EXTENDED_STATE_HOOK 1
VOID VfNoteExtendedStateUse(ULONG64 mask);

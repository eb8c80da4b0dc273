// The executive: pool, interlocked operations and lists, ordered access
// to shared flags, and raised statuses.
#pragma once

#include "ntkernel/ke.h"

#include <new>

// Pool.
typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
} POOL_TYPE;

#define PAGE_SIZE 0x1000

// A block of PAGE_SIZE bytes or more starts on a page.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
VOID ExFreePoolWithTag(PVOID block, ULONG tag);
VOID ExFreePool(PVOID block);

// Interlocked operations.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);
PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand);

// Ordered access to flags shared between threads.
UCHAR ReadUCharAcquire(const volatile UCHAR* source);
VOID WriteUCharRelease(volatile UCHAR* destination, UCHAR value);
LONG ReadLongAcquire(const volatile LONG* source);
VOID WriteLongRelease(volatile LONG* destination, LONG value);
ULONG64 ReadULong64Acquire(const volatile ULONG64* source);
VOID WriteULong64Release(volatile ULONG64* destination, ULONG64 value);

// Exceptions.
// A raised status travels as this record; an exception frame of the driver
// catches it. Thread termination is not an exception and passes every frame.
struct NT_RAISED_EXCEPTION {
    NTSTATUS ExceptionCode;
};
[[noreturn]] VOID ExRaiseStatus(NTSTATUS status);
#define EXCEPTION_EXECUTE_HANDLER 1
#define __try try
// clang-format reads __except as the keyword and would part the macro from
// its parameter.
// clang-format off
#define __except(filter) catch (const NT_RAISED_EXCEPTION&)
// clang-format on

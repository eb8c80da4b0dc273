// The NT kernel interface that the driver is written against: standard type
// names, status values, records and kernel routines. Everything here is
// implemented by this platform; the driver includes nothing else.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// Basic types.
typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
// NT's LONG and ULONG are 32 bits on every target. Built from the fixed-width types, they keep
// that size even where the host's own long is 64 bits, which the record layouts below depend on.
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
// Windows aligns 64-bit values to 8 bytes inside records on x86 as well,
// where the i386 System V ABI aligns them to 4.
#if defined(__i386__)
#define NT_INT64_ALIGNMENT __attribute__((aligned(8)))
#else
#define NT_INT64_ALIGNMENT
#endif
// The alignment belongs to the typedef, so a record gets the Windows layout by naming LONGLONG,
// ULONGLONG or ULONG64. A plain int64_t member would fall back to 4-byte alignment on i386 and
// shift the fields after it.
typedef int64_t LONGLONG NT_INT64_ALIGNMENT;
typedef uint64_t ULONGLONG NT_INT64_ALIGNMENT;
typedef uint64_t ULONG64 NT_INT64_ALIGNMENT;
// Wide enough for a pointer: 4 bytes on x86, 8 on x64. Use it for values that carry either a count
// or an address; a ULONG would cut a 64-bit pointer in half.
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef ULONG_PTR* PULONG_PTR;
// One byte wide, so a flag test has to be reduced to 0 or 1 before it is stored. With flags &
// 0x100 the result 0x100 keeps only its low byte and becomes FALSE; comparing with != 0 first
// gives TRUE.
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
// Two bytes, as NT's UTF-16 names need. The host's wchar_t may be 4 bytes, so L"" literals do not
// fit here; NT_TEXT makes the matching kind.
typedef char16_t WCHAR;
typedef WCHAR* PWCH;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef const CHAR* PCSTR;
// Signed on purpose: the top bit of a status marks a warning or an error, so the sign alone tells
// success from failure.
typedef LONG NTSTATUS;
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG ACCESS_MASK;
typedef LONG KPRIORITY;
typedef UCHAR KIRQL;
typedef CHAR CCHAR;
typedef CCHAR KPROCESSOR_MODE;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL nullptr
#endif
#define IN
#define OUT
#define OPTIONAL
// Calling conventions as NT has them on x86: an NTAPI routine (every
// callback the kernel makes) pops its own arguments, a FASTCALL one takes
// its first two in registers.
#if defined(__i386__)
#define NTAPI __attribute__((stdcall))
#define FASTCALL __attribute__((fastcall))
#else
#define NTAPI
#define FASTCALL
#endif
// Members that Windows x64 places on a pointer boundary of their own.
#define POINTER_ALIGNMENT alignas(sizeof(void*))
// A wide-string literal of the platform's WCHAR.
#define NT_TEXT(text) u##text
#define UNREFERENCED_PARAMETER(p) ((void)(p))

// Both halves and the whole share the same 8 bytes, low half first. QuadPart 0x100000200 reads as
// LowPart 0x200 and HighPart 1. HighPart is signed and carries the sign of the whole, so setting
// LowPart alone leaves a stale upper half.
typedef union alignas(8) _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef SHORT CSHORT;
typedef ULONG* PACCESS_MASK;
typedef PVOID PSECURITY_DESCRIPTOR;

// Tests the sign and nothing else. STATUS_TIMEOUT (0x102) and STATUS_PENDING (0x103) therefore
// count as success, while the warning STATUS_BUFFER_OVERFLOW (0x80000005) counts as failure; code
// that cares about those has to compare for them by name.
#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

// Status values.
#define NTSTATUS_VALUE(v) ((NTSTATUS)(ULONG)(v))
#define STATUS_SUCCESS NTSTATUS_VALUE(0x00000000)
// Shares the value 0 with STATUS_SUCCESS, so a satisfied wait passes a plain comparison with
// success. The order of these two lines matters to name lookup, which gives the first name defined
// for a value.
#define STATUS_WAIT_0 NTSTATUS_VALUE(0x00000000)
#define STATUS_ALERTED NTSTATUS_VALUE(0x00000101)
// Not negative, so NT_SUCCESS accepts it. After a wait with a time-out, compare with this value
// explicitly, or an expired wait passes for a signalled object.
#define STATUS_TIMEOUT NTSTATUS_VALUE(0x00000102)
// The request is still under way and its result is not known yet. It also passes NT_SUCCESS, so a
// caller that uses the output at once would read a buffer and a status block that are not filled
// in.
#define STATUS_PENDING NTSTATUS_VALUE(0x00000103)
#define STATUS_REPARSE NTSTATUS_VALUE(0x00000104)
// An informational success: with OBJ_OPENIF a create routine returns it when the object was there
// already and has been opened. A caller that needs to know whether it made the object compares
// with this value.
#define STATUS_OBJECT_NAME_EXISTS NTSTATUS_VALUE(0x40000000)
#define STATUS_DATATYPE_MISALIGNMENT NTSTATUS_VALUE(0x80000002)
#define STATUS_BUFFER_OVERFLOW NTSTATUS_VALUE(0x80000005)
#define STATUS_NO_MORE_ENTRIES NTSTATUS_VALUE(0x8000001A)
#define STATUS_UNSUCCESSFUL NTSTATUS_VALUE(0xC0000001)
#define STATUS_NOT_IMPLEMENTED NTSTATUS_VALUE(0xC0000002)
#define STATUS_INVALID_INFO_CLASS NTSTATUS_VALUE(0xC0000003)
#define STATUS_INFO_LENGTH_MISMATCH NTSTATUS_VALUE(0xC0000004)
#define STATUS_ACCESS_VIOLATION NTSTATUS_VALUE(0xC0000005)
#define STATUS_INVALID_HANDLE NTSTATUS_VALUE(0xC0000008)
#define STATUS_INVALID_PARAMETER NTSTATUS_VALUE(0xC000000D)
#define STATUS_NO_SUCH_DEVICE NTSTATUS_VALUE(0xC000000E)
#define STATUS_NO_SUCH_FILE NTSTATUS_VALUE(0xC000000F)
#define STATUS_INVALID_DEVICE_REQUEST NTSTATUS_VALUE(0xC0000010)
#define STATUS_END_OF_FILE NTSTATUS_VALUE(0xC0000011)
#define STATUS_NO_MEDIA_IN_DEVICE NTSTATUS_VALUE(0xC0000013)
#define STATUS_NO_MEMORY NTSTATUS_VALUE(0xC0000017)
#define STATUS_NOT_MAPPED_VIEW NTSTATUS_VALUE(0xC0000019)
#define STATUS_INVALID_VIEW_SIZE NTSTATUS_VALUE(0xC000001F)
#define STATUS_INVALID_FILE_FOR_SECTION NTSTATUS_VALUE(0xC0000020)
#define STATUS_ACCESS_DENIED NTSTATUS_VALUE(0xC0000022)
#define STATUS_BUFFER_TOO_SMALL NTSTATUS_VALUE(0xC0000023)
#define STATUS_OBJECT_TYPE_MISMATCH NTSTATUS_VALUE(0xC0000024)
#define STATUS_OBJECT_NAME_INVALID NTSTATUS_VALUE(0xC0000033)
#define STATUS_OBJECT_NAME_NOT_FOUND NTSTATUS_VALUE(0xC0000034)
#define STATUS_OBJECT_NAME_COLLISION NTSTATUS_VALUE(0xC0000035)
#define STATUS_DEVICE_ALREADY_ATTACHED NTSTATUS_VALUE(0xC0000038)
#define STATUS_OBJECT_PATH_INVALID NTSTATUS_VALUE(0xC0000039)
#define STATUS_OBJECT_PATH_NOT_FOUND NTSTATUS_VALUE(0xC000003A)
#define STATUS_OBJECT_PATH_SYNTAX_BAD NTSTATUS_VALUE(0xC000003B)
#define STATUS_SECTION_TOO_BIG NTSTATUS_VALUE(0xC0000040)
#define STATUS_SHARING_VIOLATION NTSTATUS_VALUE(0xC0000043)
#define STATUS_INVALID_PAGE_PROTECTION NTSTATUS_VALUE(0xC0000045)
#define STATUS_DELETE_PENDING NTSTATUS_VALUE(0xC0000056)
#define STATUS_DISK_FULL NTSTATUS_VALUE(0xC000007F)
#define STATUS_INSUFFICIENT_RESOURCES NTSTATUS_VALUE(0xC000009A)
#define STATUS_MEDIA_WRITE_PROTECTED NTSTATUS_VALUE(0xC00000A2)
#define STATUS_FILE_IS_A_DIRECTORY NTSTATUS_VALUE(0xC00000BA)
#define STATUS_NOT_SUPPORTED NTSTATUS_VALUE(0xC00000BB)
#define STATUS_DEVICE_DOES_NOT_EXIST NTSTATUS_VALUE(0xC00000C0)
#define STATUS_UNEXPECTED_IO_ERROR NTSTATUS_VALUE(0xC00000E9)
// The numbered parameter statuses run on without a gap: parameter n is 0xC00000EE + n, so the
// second is 0xC00000F0 and the sixth 0xC00000F4.
#define STATUS_INVALID_PARAMETER_1 NTSTATUS_VALUE(0xC00000EF)
#define STATUS_INVALID_PARAMETER_2 NTSTATUS_VALUE(0xC00000F0)
#define STATUS_INVALID_PARAMETER_3 NTSTATUS_VALUE(0xC00000F1)
#define STATUS_INVALID_PARAMETER_4 NTSTATUS_VALUE(0xC00000F2)
#define STATUS_INVALID_PARAMETER_5 NTSTATUS_VALUE(0xC00000F3)
#define STATUS_INVALID_PARAMETER_6 NTSTATUS_VALUE(0xC00000F4)
#define STATUS_DIRECTORY_NOT_EMPTY NTSTATUS_VALUE(0xC0000101)
#define STATUS_NOT_A_DIRECTORY NTSTATUS_VALUE(0xC0000103)
#define STATUS_NAME_TOO_LONG NTSTATUS_VALUE(0xC0000106)
#define STATUS_PROCESS_IS_TERMINATING NTSTATUS_VALUE(0xC000010A)
#define STATUS_MAPPED_FILE_SIZE_ZERO NTSTATUS_VALUE(0xC000011E)
#define STATUS_ILLEGAL_FLOAT_CONTEXT NTSTATUS_VALUE(0xC000014A)
#define STATUS_DRIVER_INTERNAL_ERROR NTSTATUS_VALUE(0xC0000183)
#define STATUS_INVALID_DEVICE_STATE NTSTATUS_VALUE(0xC0000184)
#define STATUS_IO_DEVICE_ERROR NTSTATUS_VALUE(0xC0000185)
#define STATUS_NOT_FOUND NTSTATUS_VALUE(0xC0000225)
#define STATUS_NOT_A_REPARSE_POINT NTSTATUS_VALUE(0xC0000275)
#define STATUS_IO_REPARSE_TAG_INVALID NTSTATUS_VALUE(0xC0000276)
#define STATUS_IO_REPARSE_TAG_MISMATCH NTSTATUS_VALUE(0xC0000277)
#define STATUS_IO_REPARSE_DATA_INVALID NTSTATUS_VALUE(0xC0000278)
#define STATUS_SHUTDOWN_IN_PROGRESS NTSTATUS_VALUE(0xC00002FE)
#define STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER NTSTATUS_VALUE(0xC0000363)
#define STATUS_FILE_TOO_LARGE NTSTATUS_VALUE(0xC0000904)
#define STATUS_INVALID_SIGNATURE NTSTATUS_VALUE(0xC000A000)

// Lists.
typedef struct _LIST_ENTRY {
    // Lists are circular and doubly linked: Flink leads to the next entry, Blink to the previous
    // one, and the head takes part as an entry without a record. That is why the routines below
    // need no null checks.
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

inline VOID InitializeListHead(PLIST_ENTRY head)
{
    // An empty list is a head that points at itself both ways. A head that is merely zeroed is not
    // an empty list: IsListEmpty would call it filled, and an insertion would follow a null
    // pointer.
    head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
inline VOID InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // The old tail has to be read before head->Blink is overwritten. On an empty list it is the
    // head itself, so last->Flink sets head->Flink and the single entry ends up linked to the head
    // on both sides.
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
inline VOID InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // The mirror of the tail insertion: the old first entry is kept in a local until the new one
    // is linked between it and the head. Inserting here and removing from the head gives last in,
    // first out.
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry)
{
    // Removal needs only the entry, not the head, because both neighbours are reachable from it.
    // The entry's own pointers keep their old values, so removing it a second time would write
    // through neighbours that may have changed or been freed.
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    // True when the list is empty afterwards. With one entry both neighbours are the head, hence
    // equal; with two entries they are the head and the other entry, hence different.
    return next == previous;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    // On an empty list this is the head itself, and that is what the caller gets back, not null.
    // Test IsListEmpty first, or CONTAINING_RECORD would turn the head into a record that does not
    // exist.
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

// Gets from a member back to the record that holds it by subtracting the member's offset. If the
// LIST_ENTRY lies 16 bytes into the record, an entry at 0x1010 gives the record at 0x1000. The
// type and field have to be the ones the entry was linked by; nothing checks them.
#define CONTAINING_RECORD(address, type, field) ((type*)((PUCHAR)(address)-offsetof(type, field)))

// Memory helpers.
#define RtlCopyMemory(destination, source, length) memcpy((destination), (source), (length))
// The one to use when source and destination may overlap; RtlCopyMemory is memcpy, for which
// overlap is undefined.
#define RtlMoveMemory(destination, source, length) memmove((destination), (source), (length))
// The length comes before the fill value, the other way round from memset. Both are integers, so
// swapped arguments compile without complaint.
#define RtlFillMemory(destination, length, fill) memset((destination), (fill), (length))
// An ordinary memset, which the compiler may drop when the memory is not read again. For keys and
// other secrets about to go out of use, take RtlSecureZeroMemory.
#define RtlZeroMemory(destination, length) memset((destination), 0, (length))
// Returns how many leading bytes are equal, not an ordering as memcmp does. Two blocks match when
// the result equals length; a result of 0 means that the very first byte differs.
SIZE_T RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length);
// A zeroing the compiler may not drop, for memory that held secrets.
VOID RtlSecureZeroMemory(PVOID destination, SIZE_T length);

// Strings.
typedef struct _UNICODE_STRING {
    // In bytes, not characters, and without any terminating NUL: a name of 3 characters has Length
    // 6. Divide by sizeof(WCHAR) before using it as an index into Buffer.
    USHORT Length;
    USHORT MaximumLength;
    // Need not end in a NUL, so code that scans for one can run past the string. Length is the
    // bound to go by.
    PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// A counted string over a string literal, its terminating NUL outside
// Length. Only an array is taken, so that a pointer cannot pass for one.
template <size_t Characters>
constexpr UNICODE_STRING RtlConstantUnicodeString(const WCHAR (&text)[Characters])
{
    // For u"abc" Characters is 4 with the NUL, giving Length 6 and MaximumLength 8. Both are
    // USHORT, so the array may hold at most 32767 characters. The const_cast is needed because
    // Buffer is not const; the literal is still read-only and must not be written through it.
    return {static_cast<USHORT>((Characters - 1) * sizeof(WCHAR)), static_cast<USHORT>(Characters * sizeof(WCHAR)),
            const_cast<PWCH>(text)};
}
#define RTL_CONSTANT_STRING(text) RtlConstantUnicodeString(text)

// Makes the destination point at the source without copying the characters, so the source has to
// outlive every use of the string. The length is found by scanning for the NUL.
VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// Copies characters into the buffer the destination already has. What does not fit in
// MaximumLength is cut off, and as there is no status the caller has to compare the lengths when
// truncation matters.
VOID RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInsensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive);
WCHAR RtlUpcaseUnicodeChar(WCHAR character);
// Wide printf into at most `count` characters; -1 when the result does not
// fit (the written characters are then not terminated), as the C runtime does.
// Conversions: %d %i %u %x %X %c %s (wide), %ws, %ls, %S (narrow), %%, with
// flags '-' and '0' and a field width.
int _vsnwprintf(WCHAR* buffer, SIZE_T count, const WCHAR* format, va_list arguments);
int _snwprintf(WCHAR* buffer, SIZE_T count, const WCHAR* format, ...);

// Pool.
typedef enum _POOL_TYPE {
    // Nonpaged memory stays resident and may be touched at DISPATCH_LEVEL, for example under a
    // spin lock. Paged memory may not. The Nx kind is nonpaged memory that cannot be executed.
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
} POOL_TYPE;

#define PAGE_SIZE 0x1000

// A block of PAGE_SIZE bytes or more starts on a page.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
// The tag marks the block's owner, and the verifier's PoolRequest records it with the size. The
// result may be null, which the verifier can provoke with FailAllocation, so each caller needs a
// path for it.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Under NT's rules the tag is the one the block was allocated with.
VOID ExFreePoolWithTag(PVOID block, ULONG tag);
VOID ExFreePool(PVOID block);

// Processor modes, IRQL, priorities.
#define KernelMode 0
// KernelMode is 0, so a mode field that was merely zeroed reads as kernel. An access mode of
// KernelMode makes the object routines skip access checks; pass UserMode, or the request's
// RequestorMode, for handles that come from a caller.
#define UserMode 1
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
// At this level a thread may not block or touch paged memory. It is the level a held spin lock
// imposes, so waits, file services and paged data belong outside such a region.
#define DISPATCH_LEVEL 2
#define LOW_PRIORITY 0
// Thread priorities from 16 to 31 are real-time: the scheduler does not boost or decay them, and a
// busy thread there can starve the ordinary ones below 16.
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define IO_NO_INCREMENT 0
#define IO_DISK_INCREMENT 1
#define EVENT_INCREMENT 1

KIRQL KeGetCurrentIrql();

// Interlocked operations and spin locks.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock);
// Raises the caller to DISPATCH_LEVEL and stores the level it had. That stored value belongs to
// this acquisition and goes back to KeReleaseSpinLock; it should be a local, as a shared variable
// would be overwritten by the next holder.
VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, KIRQL* oldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
// Takes the lock around the insertion, which protects the list only if every other access uses the
// same lock. Returns the entry that was last before, or null when the list was empty, which tells
// a producer that it queued the first item.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
// Returns null for an empty list, unlike RemoveHeadList, which returns the head. The test and the
// removal happen under one hold of the lock, so two consumers cannot take the same entry.
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
// Returns the value after the addition, and InterlockedDecrement the value after the subtraction.
// The thread that sees 0 from a decrement is thus the one that dropped the last count; reading the
// variable again instead could show another thread's change.
LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);
LONG InterlockedExchange(LONG volatile* target, LONG value);
// Stores exchange only if the target equals comparand, and returns what the target held before in
// either case. The exchange took place when the result equals comparand: with 0 in the target,
// exchange 1 and comparand 0, one thread gets 0 and wins, later ones get 1.
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);
PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand);

// Dispatcher objects.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Reserved;
    // Greater than zero while the object is signalled. It is changed together with the wait list,
    // so outside the kernel routines it is to be read through KeReadStateEvent and not written.
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef enum _EVENT_TYPE {
    // A notification event stays signalled and releases every waiter until it is reset. A
    // synchronization event releases one waiter and resets itself. Picking the wrong kind either
    // leaves waiters asleep or lets later waits pass at once.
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
// Returns the previous state, so nonzero means it was already signalled. With wait TRUE the caller
// promises to go straight into a kernel wait; otherwise pass FALSE. If the event lies on a
// waiter's stack, it may be gone as soon as the waiter is released.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
// Returns the state before the reset; KeClearEvent does the same without reporting it.
LONG KeResetEvent(PRKEVENT event);
VOID KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
// Waits on an event, a thread or a process. A negative timeout is relative,
// in 100-nanosecond units; a null timeout waits for ever.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
// The interval follows the wait routines' convention: negative is relative, positive an absolute
// system time. Ten milliseconds from now is -100000 units of 100 nanoseconds. The call blocks, so
// it is not for DISPATCH_LEVEL.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);
VOID KeQuerySystemTime(PLARGE_INTEGER currentTime);

// Processes and threads.
typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD, ETHREAD, *PETHREAD;
// The K and E names stand for one type here, as they do for threads above, so PKPROCESS and
// PEPROCESS pass for each other without a cast. The type is left incomplete: code can hold
// pointers to it but not look inside.
typedef struct _KPROCESS KPROCESS, *PKPROCESS, *PRKPROCESS, EPROCESS, *PEPROCESS;

typedef struct _CLIENT_ID {
    // Identifiers that merely have the type of a handle. They cannot be closed or waited on, and
    // they name the process or thread only while it exists.
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef VOID(NTAPI* PKSTART_ROUTINE)(PVOID startContext);

PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetProcessId(PEPROCESS process);
// Returns the priority the thread had, which the caller needs if it wants to put it back later.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

// The calling thread's own process, for routines that take a process handle.
#define NtCurrentProcess() ((HANDLE)(LONG_PTR)-1)
// A pseudo-handle of all ones that means whichever process the calling thread runs in. It has no
// table entry, so it needs no ZwClose, and it must not be stored for use from another process.
#define ZwCurrentProcess() NtCurrentProcess()

typedef enum _PROCESSINFOCLASS {
    // A UNICODE_STRING header followed by its characters: the NT path, in
    // device form, of the process's image file.
    ProcessImageFileName = 27,
} PROCESSINFOCLASS;

NTSTATUS ZwQueryInformationProcess(HANDLE processHandle, PROCESSINFOCLASS processInformationClass,
                                   PVOID processInformation, ULONG processInformationLength, PULONG returnLength);

// Exceptions.
// A raised status travels as this record; an exception frame of the driver
// catches it. Thread termination is not an exception and passes every frame.
struct NT_RAISED_EXCEPTION {
    NTSTATUS ExceptionCode;
};
// Control leaves through a C++ throw or not at all, so statements after a call do not run. What
// was taken before it has to be given back by the enclosing __except block or by destructors.
[[noreturn]] VOID ExRaiseStatus(NTSTATUS status);
#define EXCEPTION_EXECUTE_HANDLER 1
// The pair maps onto a C++ try and a catch of NT_RAISED_EXCEPTION. The filter expression is
// discarded, so each handler acts as EXCEPTION_EXECUTE_HANDLER, and anything thrown with another
// type passes on. The caught record has no name, so the handler cannot read its code.
#define __try try
// clang-format reads __except as the keyword and would part the macro from
// its parameter.
// clang-format off
#define __except(filter) catch (const NT_RAISED_EXCEPTION&)
// clang-format on

// Object manager.
#define OBJ_INHERIT 0x00000002
// A permanent object keeps its name after the last handle and reference are gone. It has to be
// made temporary through ZwMakeTemporaryObject or ObMakeTemporaryObject before it can disappear.
#define OBJ_PERMANENT 0x00000010
#define OBJ_EXCLUSIVE 0x00000020
#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_OPENIF 0x00000080
#define OBJ_OPENLINK 0x00000100
// Puts the handle in the system's table instead of the current process's. Without it, a handle
// opened while serving a user request belongs to that process, which could close or reuse it, and
// it would be of no use on a system thread.
#define OBJ_KERNEL_HANDLE 0x00000200
// Checks the caller's rights even though the request comes from kernel code, which is otherwise
// let through.
#define OBJ_FORCE_ACCESS_CHECK 0x00000400

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    // When set, ObjectName is taken relative to this directory and must not start with a
    // backslash; when null, the name is a full path.
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PSECURITY_DESCRIPTOR securityDescriptor)
{
    // The arguments come in a different order from the fields: flags before root. The name and the
    // security descriptor are kept as pointers, so both have to stay valid until the call that
    // receives these attributes has returned.
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = NULL;
}

typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;
typedef struct _ACCESS_STATE* PACCESS_STATE;

// These variables hold the address of a type pointer, so a call that wants a POBJECT_TYPE needs
// one dereference, as in *IoFileObjectType.
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;

// On success the object carries a reference that the caller owes back through ObDereferenceObject;
// it stays valid even if the handle is closed meanwhile. Passing the expected type makes a handle
// to another kind of object fail instead of having its memory misread.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
NTSTATUS ObReferenceObjectByPointer(PVOID object, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                    KPROCESSOR_MODE accessMode);
LONG_PTR FASTCALL ObfReferenceObject(PVOID object);
LONG_PTR FASTCALL ObfDereferenceObject(PVOID object);
#define ObReferenceObject(object) ObfReferenceObject(object)
#define ObDereferenceObject(object) ObfDereferenceObject(object)
// The new handle is independent of the pointer it was made from: it is closed with ZwClose, while
// the caller's own reference on the object remains to be released.
NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG handleAttributes, PACCESS_STATE passedAccessState,
                               ACCESS_MASK desiredAccess, POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                               PHANDLE handle);
VOID ObMakeTemporaryObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);
NTSTATUS ZwCreateDirectoryObject(PHANDLE directoryHandle, ACCESS_MASK desiredAccess,
                                 POBJECT_ATTRIBUTES objectAttributes);
NTSTATUS ZwMakeTemporaryObject(HANDLE handle);

// Access rights.
#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define WRITE_DAC 0x00040000
#define WRITE_OWNER 0x00080000
#define SYNCHRONIZE 0x00100000
// The four standard rights from DELETE to WRITE_OWNER: 0x10000, 0x20000, 0x40000 and 0x80000 add
// up to 0xF0000. SYNCHRONIZE is not among them; STANDARD_RIGHTS_ALL adds it and gives 0x1F0000.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000
#define MAXIMUM_ALLOWED 0x02000000
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_EXECUTE 0x20000000
#define GENERIC_ALL 0x10000000
#define DIRECTORY_QUERY 0x0001
#define DIRECTORY_TRAVERSE 0x0002
#define DIRECTORY_CREATE_OBJECT 0x0004
#define DIRECTORY_CREATE_SUBDIRECTORY 0x0008
// The standard rights plus the four directory bits 1, 2, 4 and 8, together 0xF000F.
#define DIRECTORY_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0xF)
#define THREAD_ALL_ACCESS 0x001FFFFF
#define PROCESS_ALL_ACCESS 0x001FFFFF

#define FILE_READ_DATA 0x0001
// The same bit as FILE_READ_DATA: what it grants depends on whether the object is a file or a
// directory. The pairs FILE_WRITE_DATA with FILE_ADD_FILE and FILE_EXECUTE with FILE_TRAVERSE work
// the same way.
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
// Comes to 0x120089. SYNCHRONIZE is part of it, so a handle opened with this mask can be waited on
// and used for synchronous I/O; FILE_READ_DATA alone would not allow that.
#define FILE_GENERIC_READ (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE                                                                                             \
    (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

// Memory descriptor lists.
typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    // The page on which the buffer starts; ByteOffset gives the distance from there. A buffer at
    // 0x12345 has StartVa 0x12000 and ByteOffset 0x345, which MmGetMdlVirtualAddress adds up
    // again.
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_PARTIAL 0x0010

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
} MM_PAGE_PRIORITY;

inline PVOID MmGetMdlVirtualAddress(PMDL mdl)
{
    // This is the address the buffer was described by, which may belong to a user process. To
    // reach the bytes from any context, use the system mapping from MmMapLockedPagesSpecifyCache.
    return (PUCHAR)mdl->StartVa + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(PMDL mdl)
{
    return mdl->ByteCount;
}
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
// The address comes first and the MDL second, the reverse of the mapping call. Each mapping that
// call made is undone once, before the MDL is freed.
VOID MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
// Records only the address range. For nonpaged pool MmBuildMdlForNonPagedPool then has to fill in
// the pages before the MDL is used. The result may be null, and IoFreeMdl releases the descriptor,
// not the memory it describes.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, struct _IRP* irp);
VOID IoFreeMdl(PMDL mdl);
VOID MmBuildMdlForNonPagedPool(PMDL mdl);

// Sections and views.
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SEC_COMMIT 0x08000000

#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
#define SECTION_MAP_EXECUTE 0x0008
#define SECTION_EXTEND_SIZE 0x0010
// 0x1F is the five section bits from SECTION_QUERY to SECTION_EXTEND_SIZE together.
#define SECTION_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1F)

extern POBJECT_TYPE* MmSectionObjectType;

// A section backed by an open file; a null maximum size means the file's
// length.
NTSTATUS ZwCreateSection(PHANDLE sectionHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                         PLARGE_INTEGER maximumSize, ULONG sectionPageProtection, ULONG allocationAttributes,
                         HANDLE fileHandle);
// Maps a view of a referenced section from its start into system address
// space, where no process can unmap or change it. *viewSize 0 maps the whole
// section; on return it is the view's length in whole pages, and the bytes
// past the end of the file read as zero.
NTSTATUS MmMapViewInSystemSpace(PVOID section, PVOID* mappedBase, PSIZE_T viewSize);
// Takes the base address that MmMapViewInSystemSpace returned. The view belongs to no process, so
// no process exit cleans it up; whoever mapped it has to unmap it.
NTSTATUS MmUnmapViewInSystemSpace(PVOID mappedBase);

// I/O manager: records.
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    // Its meaning depends on the request: bytes moved for reads, writes and control codes, or one
    // of FILE_OPENED, FILE_CREATED and their like for a create. It is pointer-sized, so Status in
    // front of it occupies a whole pointer slot on x64.
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef VOID(NTAPI* PIO_APC_ROUTINE)(PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, ULONG reserved);

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_QUERY_EA 0x07
#define IRP_MJ_SET_EA 0x08
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a
#define IRP_MJ_SET_VOLUME_INFORMATION 0x0b
#define IRP_MJ_DIRECTORY_CONTROL 0x0c
#define IRP_MJ_FILE_SYSTEM_CONTROL 0x0d
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_LOCK_CONTROL 0x11
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_CREATE_MAILSLOT 0x13
#define IRP_MJ_QUERY_SECURITY 0x14
#define IRP_MJ_SET_SECURITY 0x15
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_DEVICE_CHANGE 0x18
#define IRP_MJ_QUERY_QUOTA 0x19
#define IRP_MJ_SET_QUOTA 0x1a
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Set by IoMarkIrpPending in the location of the driver that returns STATUS_PENDING.
#define SL_PENDING_RETURNED 0x01

#define DO_VERIFY_VOLUME 0x00000002
// Together with DO_DIRECT_IO this decides where reads and writes find their data: SystemBuffer
// with buffered I/O, MdlAddress with direct I/O, and the caller's raw UserBuffer with neither.
// Control codes ignore both flags and follow the method in their own low bits.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_DEVICE_HAS_NAME 0x00000040
// While this is set the device cannot be opened. The system clears it for devices made in the
// driver's entry routine; a device created later has to have it cleared by its driver once it is
// ready.
#define DO_DEVICE_INITIALIZING 0x00000080

#define FILE_REMOVABLE_MEDIA 0x00000001
#define FILE_READ_ONLY_DEVICE 0x00000002
#define FILE_FLOPPY_DISKETTE 0x00000004
#define FILE_WRITE_ONCE_MEDIA 0x00000008
#define FILE_REMOTE_DEVICE 0x00000010
#define FILE_DEVICE_IS_MOUNTED 0x00000020
#define FILE_VIRTUAL_VOLUME 0x00000040
// Applies the device's security descriptor also to opens that name something below the device.
// Without it such opens are left to the driver to check.
#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_CHARACTERISTIC_PNP_DEVICE 0x00000800

typedef ULONG DEVICE_TYPE;
#define FILE_DEVICE_CD_ROM 0x00000002
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_DISK_FILE_SYSTEM 0x00000008
#define FILE_DEVICE_FILE_SYSTEM 0x00000009
#define FILE_DEVICE_NULL 0x00000015
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_MASS_STORAGE 0x0000002d

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// Packs four fields: device type from bit 16, access from bit 14, function from bit 2, method in
// the lowest two. IOCTL_STORAGE_GET_DEVICE_NUMBER is 0x2D0000 + 0 + (0x420 << 2 = 0x1080) + 0 =
// 0x2D1080. Arguments are not masked, so a function above 0xFFF would spill into the access bits.
#define CTL_CODE(deviceType, function, method, access)                                                                 \
    (((ULONG)(deviceType) << 16) | ((ULONG)(access) << 14) | ((ULONG)(function) << 2) | (ULONG)(method))
// The method is the lowest two bits of the code, so the caller's choice of code fixes how buffers
// arrive: 0x2D1080 & 3 is 0, METHOD_BUFFERED.
#define METHOD_FROM_CTL_CODE(code) ((ULONG)((code)&3))

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _FILE_OBJECT;
struct _IRP;

// The returned status has to match the one the request is completed with, or be STATUS_PENDING
// after IoMarkIrpPending.
typedef NTSTATUS(NTAPI* PDRIVER_DISPATCH)(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp);
typedef VOID(NTAPI* PDRIVER_UNLOAD)(struct _DRIVER_OBJECT* driverObject);
typedef NTSTATUS(NTAPI* PDRIVER_INITIALIZE)(struct _DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath);
typedef NTSTATUS(NTAPI* PIO_COMPLETION_ROUTINE)(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp, PVOID context);

typedef struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    // Head of the driver's chain of devices, linked through NextDevice. A loop that deletes them
    // has to read NextDevice before it deletes the current one.
    struct _DEVICE_OBJECT* DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PVOID DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PVOID DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by the IRP_MJ_ codes. The highest is 0x1b, so the array needs one more, 28 entries;
    // a loop that fills it has to include IRP_MJ_MAXIMUM_FUNCTION.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    struct _DRIVER_OBJECT* DriverObject;
    struct _DEVICE_OBJECT* NextDevice;
    struct _DEVICE_OBJECT* AttachedDevice;
    struct _IRP* CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    // Memory of the size given to IoCreateDevice, allocated and released with the device, so
    // pointers into it die with the device.
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    // How many stack locations a request to this device needs: one for itself and one for each
    // driver it passes the same request down to.
    CCHAR StackSize;
    ULONG AlignmentRequirement;
    ULONG SectorSize;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    // For the driver that owns the open file to keep its per-handle state in. The system does not
    // free what it points to, so the driver does that when it handles the close.
    PVOID FsContext;
    PVOID FsContext2;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    BOOLEAN DeleteAccess;
    BOOLEAN SharedRead;
    BOOLEAN SharedWrite;
    BOOLEAN SharedDelete;
    ULONG Flags;
    UNICODE_STRING FileName;
    LARGE_INTEGER CurrentByteOffset;
} FILE_OBJECT, *PFILE_OBJECT;

#define FO_SYNCHRONOUS_IO 0x00000002
#define FO_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FO_RANDOM_ACCESS 0x00100000

typedef enum _FILE_INFORMATION_CLASS {
    FileBasicInformation = 4,
    FileStandardInformation = 5,
    FilePositionInformation = 14,
    FileEndOfFileInformation = 20,
} FILE_INFORMATION_CLASS;

typedef struct _IO_SECURITY_CONTEXT {
    PVOID SecurityQos;
    PACCESS_STATE AccessState;
    ACCESS_MASK DesiredAccess;
    ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

// The x86 kernel packs the stack location to 4 bytes, so that the
// parameters start right after the four leading bytes.
#if defined(__i386__)
#pragma pack(push, 4)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpacked-not-aligned"
#endif
#endif
// One driver's share of a request. MajorFunction says which member of Parameters is valid; reading
// another member yields the same bytes under a wrong meaning.
typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            PIO_SECURITY_CONTEXT SecurityContext;
            // The create options are in the low 24 bits and the disposition in the top byte:
            // 0x01000020 is FILE_OPEN with FILE_SYNCHRONOUS_IO_NONALERT.
            ULONG Options;
            POINTER_ALIGNMENT USHORT FileAttributes;
            USHORT ShareAccess;
            POINTER_ALIGNMENT ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            // The alignment leaves a gap on x64: Length is at 0, Key at 8 and ByteOffset at 16. On
            // x86 they follow one another at 0, 4 and 8.
            POINTER_ALIGNMENT ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            POINTER_ALIGNMENT ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG Length;
            POINTER_ALIGNMENT FILE_INFORMATION_CLASS FileInformationClass;
        } QueryFile;
        struct {
            ULONG Length;
            POINTER_ALIGNMENT FILE_INFORMATION_CLASS FileInformationClass;
            PFILE_OBJECT FileObject;
        } SetFile;
        struct {
            // The size of the caller's output buffer, to be checked before an answer is written,
            // as InputBufferLength is before the input is read. A caller may pass any sizes, zero
            // included.
            ULONG OutputBufferLength;
            POINTER_ALIGNMENT ULONG InputBufferLength;
            POINTER_ALIGNMENT ULONG FsControlCode;
            PVOID Type3InputBuffer;
        } FileSystemControl;
        struct {
            ULONG OutputBufferLength;
            POINTER_ALIGNMENT ULONG InputBufferLength;
            POINTER_ALIGNMENT ULONG IoControlCode;
            // The caller's own input pointer, meaningful for METHOD_NEITHER. It is valid only in
            // the caller's process and has not been checked by the system.
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;
#if defined(__i386__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#pragma pack(pop)
#endif

typedef struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP* MasterIrp;
        LONG IrpCount;
        // With METHOD_BUFFERED one buffer serves both ways: the input arrives in it and the output
        // is returned in it. Writing the answer destroys the input, so fields still needed are
        // copied out first. IoStatus.Information tells how many bytes go back to the caller.
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    // Whether the request came from user or kernel code. It decides if handles and pointers inside
    // the request need checking.
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PVOID CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            // Four pointers free for the driver that currently owns the request; they do not
            // survive passing it on.
            PVOID DriverContext[4];
            PETHREAD Thread;
            // Lets a driver queue the request without allocating anything. The worker gets the
            // request back with CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry).
            LIST_ENTRY ListEntry;
            struct _IO_STACK_LOCATION* CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
} IRP, *PIRP;

#define IRP_BUFFERED_IO 0x00000010
#define IRP_DEALLOCATE_BUFFER 0x00000020
#define IRP_INPUT_OPERATION 0x00000040

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp)
{
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp)
{
    // The stack is used downwards, so the next lower driver's location lies one below the current
    // one. At the lowest location there is no next one, and this pointer would leave the array.
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline VOID IoMarkIrpPending(PIRP irp)
{
    // Call it before the request is queued or handed to another thread. After that another thread
    // may complete and free it, and this write would hit released memory. The dispatch routine
    // then has to return STATUS_PENDING.
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// Makes the next stack location current without a call; for a driver that
// hands an IRP it built to a routine of its own.
inline VOID IoSetNextIrpStackLocation(PIRP irp)
{
    // Index and pointer describe the same position and have to move together. A fresh request with
    // one location starts at index 2, just past the array; one step brings it to 1, its only
    // location.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}

// I/O manager: routines.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// 16 bytes in all, with no padding between the fields.
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID;
typedef const GUID* LPCGUID;
// As IoCreateDevice, with a security descriptor given as SDDL text and in force from the moment
// the device has a name, so there is no interval in which it can be opened without it.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, LPCGUID deviceClassGuid,
                              PDEVICE_OBJECT* deviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT deviceObject);
// The name of the new link comes first and the device it leads to second. A link does not go away
// with its device, so it needs its own IoDeleteSymbolicLink.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoCreateUnprotectedSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);
// Gives the request back to its sender. IoStatus has to be filled in beforehand, and the request
// and its buffers must not be touched afterwards, as they may be freed already; a status to be
// returned is kept in a local.
VOID FASTCALL IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IoCompleteRequest(irp, boost) IofCompleteRequest((irp), (boost))
// Moves the request to its next stack location, which the caller has to fill in first, and calls
// that driver. From then on the request belongs to the receiver.
NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IoCallDriver(device, irp) IofCallDriver((device), (irp))
// The system frees this request itself when it completes, writes ioStatusBlock and sets event.
// Both have to stay in place until then, so if the call returns STATUS_PENDING the caller waits on
// the event before leaving the function that holds them. Null is returned when no request could be
// built.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);
// Pairs with IoUnregisterShutdownNotification, to be called before the device is deleted;
// otherwise the notification would go to a device that is gone.
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT deviceObject);
VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT deviceObject);

// Threads.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling thread, so locks and references it holds have to be released first.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

// File services.
#define FILE_SUPERSEDE 0x00000000
// Opens what exists and fails if the name is missing; FILE_CREATE is the opposite and fails if it
// exists. The IF forms accept both cases, and Information in the status block tells which one
// occurred.
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005

#define FILE_SUPERSEDED 0x00000000
#define FILE_OPENED 0x00000001
#define FILE_CREATED 0x00000002
#define FILE_OVERWRITTEN 0x00000003
#define FILE_EXISTS 0x00000004
#define FILE_DOES_NOT_EXIST 0x00000005

#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_WRITE_THROUGH 0x00000002
#define FILE_SEQUENTIAL_ONLY 0x00000004
#define FILE_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
// Makes each read and write on the handle finish before the call returns, and keeps a file
// position. It requires SYNCHRONIZE in the desired access.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040
#define FILE_OPEN_REMOTE_INSTANCE 0x00000400
#define FILE_RANDOM_ACCESS 0x00000800
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
// Opens the reparse point itself instead of following it. Needed to read, set or delete its data;
// without it the open goes to the target.
#define FILE_OPEN_REPARSE_POINT 0x00200000

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

// Goes in the LowPart of a byte offset, with HighPart -1, to mean the handle's current position.
// This works on handles opened for synchronous I/O.
#define FILE_USE_FILE_POINTER_POSITION 0xfffffffe

typedef struct _FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    // The file's length in bytes. AllocationSize is the space reserved for it and can be larger,
    // so it is not a bound for reading.
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer, ULONG eaLength);
// A read may return fewer bytes than asked for, with the count in Information, and one that starts
// at the end gives STATUS_END_OF_FILE. On an asynchronous handle it can return STATUS_PENDING, and
// then the buffer and status block must stay valid until it is done.
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key);
NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key);
NTSTATUS ZwFlushBuffersFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock);
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                                FILE_INFORMATION_CLASS fileInformationClass);
NTSTATUS ZwDeviceIoControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                               PIO_STATUS_BLOCK ioStatusBlock, ULONG ioControlCode, PVOID inputBuffer,
                               ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength);
NTSTATUS ZwFsControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                         PIO_STATUS_BLOCK ioStatusBlock, ULONG fsControlCode, PVOID inputBuffer,
                         ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength);

// Ordered access to flags shared between threads.
UCHAR ReadUCharAcquire(const volatile UCHAR* source);
// What was written before this store is visible to a thread that reads the new value with
// ReadUCharAcquire. Fill in the data first and set the flag last; a plain read on the other side
// would lose the guarantee.
VOID WriteUCharRelease(volatile UCHAR* destination, UCHAR value);
LONG ReadLongAcquire(const volatile LONG* source);
VOID WriteLongRelease(volatile LONG* destination, LONG value);
ULONG64 ReadULong64Acquire(const volatile ULONG64* source);
VOID WriteULong64Release(volatile ULONG64* destination, ULONG64 value);

// Waits for an object named by a handle (a file handle is signalled once no
// I/O on it is outstanding).
NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

// Extended processor state.
// Kernel code saves the register state of the features it is about to use
// and restores it before it returns; saves nest and are restored in reverse
// order on the thread that made them.
#define XSTATE_MASK_LEGACY_FLOATING_POINT (1ULL << 0)
#define XSTATE_MASK_LEGACY_SSE (1ULL << 1)
// Bits 0 and 1, value 3: x87 and SSE.
#define XSTATE_MASK_LEGACY (XSTATE_MASK_LEGACY_FLOATING_POINT | XSTATE_MASK_LEGACY_SSE)
#define XSTATE_MASK_GSSE (1ULL << 2)
#define XSTATE_MASK_AVX XSTATE_MASK_GSSE
// Bits 5 to 7, value 0xE0. They cover only what AVX-512 adds; code using full-width registers also
// needs the AVX and legacy bits, 0xE7 in all.
#define XSTATE_MASK_AVX512 ((1ULL << 5) | (1ULL << 6) | (1ULL << 7))

// Opaque to callers, who only provide the storage.
typedef struct _XSTATE_SAVE {
    // The storage has to stay where it is from the save to the matching restore, so it belongs in
    // a frame that outlives the code using the registers.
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
// Call it once for each save that succeeded, on every way out, errors included. After a failed
// save there is nothing to restore and the storage holds no valid state.
VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE xStateSave);
// The x87 and SSE state alone. STATUS_ILLEGAL_FLOAT_CONTEXT without a
// floating-point unit, STATUS_INSUFFICIENT_RESOURCES without a save area.
NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE floatSave);
NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE floatSave);

// Not an NT routine: this platform's verifier hook. Code about to use the
// register state in mask says so, and the verifier reports it unless the
// calling thread has that state saved.
#define NT_VERIFIER_EXTENDED_STATE_HOOK 1
// It only reports; it saves nothing. The call belongs after a successful save and before the first
// instruction that uses the registers, with a mask covered by that save.
VOID VfNoteExtendedStateUse(ULONG64 mask);

// Storage and file-system control codes and records.
#define IOCTL_STORAGE_BASE 0x0000002d
#define IOCTL_STORAGE_GET_DEVICE_NUMBER CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS)

typedef struct _STORAGE_DEVICE_NUMBER {
    DEVICE_TYPE DeviceType;
    ULONG DeviceNumber;
    ULONG PartitionNumber;
} STORAGE_DEVICE_NUMBER, *PSTORAGE_DEVICE_NUMBER;

// Works out to 0x900A4: 9 << 16 plus 41 << 2. FILE_SPECIAL_ACCESS may be defined further down
// because a macro is expanded where it is used, not where it is written.
#define FSCTL_SET_REPARSE_POINT CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 41, METHOD_BUFFERED, FILE_SPECIAL_ACCESS)
#define FSCTL_GET_REPARSE_POINT CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 42, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define FSCTL_DELETE_REPARSE_POINT CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 43, METHOD_BUFFERED, FILE_SPECIAL_ACCESS)
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003
// Microsoft's tags have the top bit set; their buffers carry no GUID.
#define IsReparseTagMicrosoft(tag) ((0x80000000 & (tag)) != 0)
// The limit for the whole buffer, header included. A buffer of this size is enough to read any
// reparse point.
#define MAXIMUM_REPARSE_DATA_BUFFER_SIZE (16 * 1024)

// The buffer of a reparse point with one of Microsoft's tags. The offsets
// of the names count bytes from PathBuffer.
typedef struct _REPARSE_DATA_BUFFER {
    ULONG ReparseTag;
    // Counts the bytes after the 8-byte header, not the whole buffer. The full size is this plus
    // REPARSE_DATA_BUFFER_HEADER_SIZE, and passing a different length makes the data inconsistent.
    USHORT ReparseDataLength;
    USHORT Reserved;
    union {
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            ULONG Flags;
            WCHAR PathBuffer[1];
        } SymbolicLinkReparseBuffer;
        struct {
            // Offsets and lengths are in bytes. A 10-character target with an empty print name has
            // offset 0 and length 20; after its NUL the print name starts at 22 with length 0.
            // Names and NULs take 24 bytes, the four fields 8, so ReparseDataLength is 32.
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            // Declared with one element but running on to the end of the data. It starts 16 bytes
            // into the record, 4 earlier than in the symbolic link form, which has Flags in front.
            // Check offset plus length against ReparseDataLength before reading a name.
            WCHAR PathBuffer[1];
        } MountPointReparseBuffer;
        struct {
            UCHAR DataBuffer[1];
        } GenericReparseBuffer;
    };
} REPARSE_DATA_BUFFER, *PREPARSE_DATA_BUFFER;
// 8 bytes: the tag, the length and the reserved field. Use this rather than sizeof, which also
// counts the first part of the union.
#define REPARSE_DATA_BUFFER_HEADER_SIZE offsetof(REPARSE_DATA_BUFFER, GenericReparseBuffer)

// The buffer of a reparse point with another maker's tag, which names its
// maker by a GUID.
typedef struct _REPARSE_GUID_DATA_BUFFER {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    GUID ReparseGuid;
    struct {
        UCHAR DataBuffer[1];
    } GenericReparseBuffer;
} REPARSE_GUID_DATA_BUFFER, *PREPARSE_GUID_DATA_BUFFER;
// 24 bytes: the same 8 as above plus the 16 of the GUID. ReparseDataLength leaves the GUID out as
// well, so the full size is 24 plus that length.
#define REPARSE_GUID_DATA_BUFFER_HEADER_SIZE offsetof(REPARSE_GUID_DATA_BUFFER, GenericReparseBuffer)

#include "ntdisk.h"

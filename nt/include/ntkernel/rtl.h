// Run-time library: doubly linked lists, memory helpers, counted strings
// and wide formatting.
#pragma once

#include "ntkernel/types.h"

#include <cstdarg>
#include <cstring>

// Lists.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

inline VOID InitializeListHead(PLIST_ENTRY head)
{
    head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
inline VOID InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
inline VOID InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry)
{
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    return next == previous;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

#define CONTAINING_RECORD(address, type, field) ((type*)((PUCHAR)(address)-offsetof(type, field)))

// Memory helpers.
#define RtlCopyMemory(destination, source, length) memcpy((destination), (source), (length))
#define RtlMoveMemory(destination, source, length) memmove((destination), (source), (length))
#define RtlFillMemory(destination, length, fill) memset((destination), (fill), (length))
#define RtlZeroMemory(destination, length) memset((destination), 0, (length))
SIZE_T RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length);
// A zeroing the compiler may not drop, for memory that held secrets.
VOID RtlSecureZeroMemory(PVOID destination, SIZE_T length);

// Strings.
typedef struct _UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// A counted string over a string literal, its terminating NUL outside
// Length. Only an array is taken, so that a pointer cannot pass for one.
template <size_t Characters>
constexpr UNICODE_STRING RtlConstantUnicodeString(const WCHAR (&text)[Characters])
{
    return {static_cast<USHORT>((Characters - 1) * sizeof(WCHAR)), static_cast<USHORT>(Characters * sizeof(WCHAR)),
            const_cast<PWCH>(text)};
}
#define RTL_CONSTANT_STRING(text) RtlConstantUnicodeString(text)

VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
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

// Basic types, calling conventions and the 64-bit integer record that
// every other part of the kernel interface is written in.
#pragma once

#include <cstddef>
#include <cstdint>

// Basic types.
typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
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
typedef int64_t LONGLONG NT_INT64_ALIGNMENT;
typedef uint64_t ULONGLONG NT_INT64_ALIGNMENT;
typedef uint64_t ULONG64 NT_INT64_ALIGNMENT;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef ULONG_PTR* PULONG_PTR;
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef char16_t WCHAR;
typedef WCHAR* PWCH;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef const CHAR* PCSTR;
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

// The kernel interface for the Windows target: the DDK headers of the
// toolchain, and what they lack of the names the driver is written against.
#pragma once

// The toolchain's intrinsics header and its wdm.h both define these two;
// the wdm.h definitions stay.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset

// NT declares an exported object type with one pointer level more than the
// kernel's variable has: the name is the image's import slot, which the
// loader fills with the variable's address, so `*PsProcessType` is the type.
// The toolchain's headers import the name as a variable of that pointer type
// instead, which reads one level too deep; their declaration is set aside and
// each name used here is bound to its slot below.
#define PsProcessType ToolchainPsProcessType

// The kernel's own header first: the storage headers build on it.
#include <ntifs.h>

// The symbol of a name's import slot, as the kernel's import libraries
// define it: x86 prefixes C names with an underscore and decorates
// __stdcall and __fastcall routines with the size of their arguments; x64
// does neither.
#if defined(_M_IX86)
#define NT_IMPORT_SLOT(name) "__imp__" #name
#define NT_STDCALL_IMPORT_SLOT(name, argumentBytes) "__imp__" #name "@" #argumentBytes
#define NT_FASTCALL_IMPORT_SLOT(name, argumentBytes) "__imp_@" #name "@" #argumentBytes
#else
#define NT_IMPORT_SLOT(name) "__imp_" #name
#define NT_STDCALL_IMPORT_SLOT(name, argumentBytes) "__imp_" #name
#define NT_FASTCALL_IMPORT_SLOT(name, argumentBytes) "__imp_" #name
#endif

#undef PsProcessType
extern "C" POBJECT_TYPE* const PsProcessType __asm__(NT_IMPORT_SLOT(PsProcessType));
extern "C" POBJECT_TYPE* const MmSectionObjectType __asm__(NT_IMPORT_SLOT(MmSectionObjectType));

#include <mountdev.h>
#include <ntddcdrm.h>
#include <ntdddisk.h>
#include <ntddstor.h>
#include <ntddvol.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#define NT_TEXT(text) L##text

// The toolchain's form hands the literal to a pointer to modifiable
// characters, which C++ refuses.
#undef RTL_CONSTANT_STRING
#define RTL_CONSTANT_STRING(text)                                                                                      \
    {                                                                                                                  \
        sizeof(text) - sizeof((text)[0]), sizeof(text), const_cast<PWSTR>(text)                                        \
    }

// Placement new, without a C++ runtime library.
inline void* operator new(size_t, void* place) noexcept
{
    return place;
}
inline void operator delete(void*, void*) noexcept {}

#ifndef IOCTL_DISK_IS_CLUSTERED
#define IOCTL_DISK_IS_CLUSTERED CTL_CODE(IOCTL_DISK_BASE, 0x003E, METHOD_BUFFERED, FILE_ANY_ACCESS)
#endif

// The extended-state masks of the AVX and AVX-512 registers: bit 2 (the
// upper halves of the YMM registers), bits 5 to 7 (opmasks, the upper halves
// of ZMM0-15, ZMM16-31).
#ifndef XSTATE_MASK_AVX
#define XSTATE_MASK_AVX (1ULL << 2)
#endif
#ifndef XSTATE_MASK_AVX512
#define XSTATE_MASK_AVX512 ((1ULL << 5) | (1ULL << 6) | (1ULL << 7))
#endif

// Ordered access to flags shared between threads. On x86 an aligned load
// already acquires and an aligned store releases; the barrier keeps the
// compiler from moving accesses across them.
inline UCHAR ReadUCharAcquire(const volatile UCHAR* source)
{
    UCHAR value = *source;
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
    return value;
}

inline VOID WriteUCharRelease(volatile UCHAR* destination, UCHAR value)
{
    __atomic_signal_fence(__ATOMIC_RELEASE);
    *destination = value;
}

inline LONG ReadLongAcquire(const volatile LONG* source)
{
    LONG value = *source;
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
    return value;
}

inline VOID WriteLongRelease(volatile LONG* destination, LONG value)
{
    __atomic_signal_fence(__ATOMIC_RELEASE);
    *destination = value;
}

// On x86 a 64-bit value is read and written in one access only by a
// compare-exchange, which is a full barrier as well.
inline ULONG64 ReadULong64Acquire(const volatile ULONG64* source)
{
    auto* place = reinterpret_cast<volatile LONG64*>(const_cast<volatile ULONG64*>(source));
    return static_cast<ULONG64>(_InterlockedCompareExchange64(place, 0, 0));
}

inline VOID WriteULong64Release(volatile ULONG64* destination, ULONG64 value)
{
    auto* place = reinterpret_cast<volatile LONG64*>(destination);
    LONG64 seen = *place;
    for (;;) {
        LONG64 previous = _InterlockedCompareExchange64(place, static_cast<LONG64>(value), seen);
        if (previous == seen) {
            return;
        }
        seen = previous;
    }
}

// The system offers this routine only in a static library of its own
// development kit; driver/core/secure_device_creation.cpp is ours.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, LPCGUID deviceClassGuid,
                              PDEVICE_OBJECT* deviceObject);

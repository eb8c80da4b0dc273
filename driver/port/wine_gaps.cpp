// Stand-ins for what Wine's kernel lacks or gets wrong, linked only into the
// image that runs under Wine (korvane-wine.sys): each defines the import
// slot of one kernel routine or variable, so that the driver's calls reach
// it in place of the kernel's. The release image holds none of them. Wine's
// 32-bit and 64-bit kernels have the same gaps.
#include "ntkernel.h"

namespace {

// Under Wine a driver runs in a user process at no interrupt level: a spin
// lock is its word, taken by an exchange.
class LockWordHeld {
public:
    explicit LockWordHeld(PKSPIN_LOCK lock) : lock_(reinterpret_cast<volatile LONG*>(lock))
    {
        while (_InterlockedCompareExchange(lock_, 1, 0) != 0) {
            YieldProcessor();
        }
    }
    ~LockWordHeld() { _InterlockedExchange(lock_, 0); }
    LockWordHeld(const LockWordHeld&) = delete;
    LockWordHeld& operator=(const LockWordHeld&) = delete;

private:
    volatile LONG* lock_;
};

// Wine: ExfInterlockedInsertTailList is a stub that raises.
PLIST_ENTRY FASTCALL InsertTailStandIn(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock)
{
    LockWordHeld held(lock);
    PLIST_ENTRY previousLast = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    return previousLast;
}

// Wine: ExfInterlockedRemoveHeadList answers an empty list with its head,
// where the kernel answers null.
PLIST_ENTRY FASTCALL RemoveHeadStandIn(PLIST_ENTRY head, PKSPIN_LOCK lock)
{
    LockWordHeld held(lock);
    return IsListEmpty(head) ? nullptr : RemoveHeadList(head);
}

// Wine: KeSaveExtendedProcessorState and KeRestoreExtendedProcessorState are
// missing. The driver's thread is a user thread there, whose vector state the
// host saves with it.
NTSTATUS NTAPI SaveStateStandIn(ULONG64, PXSTATE_SAVE)
{
    return STATUS_SUCCESS;
}

VOID NTAPI RestoreStateStandIn(PXSTATE_SAVE) {}

// Wine: IoGetFileObjectGenericMapping is a stub that raises. The kernel's
// mapping of the generic rights of files and devices:
GENERIC_MAPPING fileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

PGENERIC_MAPPING NTAPI GenericMappingStandIn()
{
    return &fileMapping;
}

// Wine: ObSetSecurityObjectByPointer is a stub that raises. Wine checks no
// descriptor on a device when it is opened, so there is nothing to set.
NTSTATUS NTAPI SetSecurityStandIn(PVOID, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR)
{
    return STATUS_SUCCESS;
}

// Wine: a section handle has no kernel object (ObReferenceObjectByHandle
// refuses it), and MmSectionObjectType, MmMapViewInSystemSpace and
// MmUnmapViewInSystemSpace are stubs that raise. So a section of the driver
// is its file until it is mapped: ZwCreateSection hands out a second handle
// of the file, referenced with no type named, and the view is made from the
// file object. There the driver's process is the system's, so a view in it
// is the system's view. The driver only maps whole files read-only.
extern "C" NTSYSAPI NTSTATUS NTAPI NtCreateSection(PHANDLE section, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                                   PLARGE_INTEGER maximumSize, ULONG protection, ULONG allocation,
                                                   HANDLE file);

NTSTATUS NTAPI CreateSectionStandIn(PHANDLE section, ACCESS_MASK, POBJECT_ATTRIBUTES, PLARGE_INTEGER, ULONG, ULONG,
                                    HANDLE file)
{
    return ZwDuplicateObject(ZwCurrentProcess(), file, ZwCurrentProcess(), section, 0, 0, DUPLICATE_SAME_ACCESS);
}

POBJECT_TYPE sectionType = nullptr;

NTSTATUS NTAPI MapViewStandIn(PVOID fileObject, PVOID* mappedBase, PSIZE_T viewSize)
{
    HANDLE file = nullptr;
    NTSTATUS status = ObOpenObjectByPointer(fileObject, OBJ_KERNEL_HANDLE, nullptr, GENERIC_READ, nullptr, KernelMode,
                                            &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    HANDLE section = nullptr;
    status = NtCreateSection(&section, SECTION_MAP_READ | SECTION_QUERY, nullptr, nullptr, PAGE_READONLY, SEC_COMMIT,
                             file);
    ZwClose(file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *mappedBase = nullptr;
    status = ZwMapViewOfSection(section, ZwCurrentProcess(), mappedBase, 0, 0, nullptr, viewSize, ViewUnmap, 0,
                                PAGE_READONLY);
    ZwClose(section);
    return status;
}

NTSTATUS NTAPI UnmapViewStandIn(PVOID mappedBase)
{
    return ZwUnmapViewOfSection(ZwCurrentProcess(), mappedBase);
}

} // namespace

// x86 exports the list routines that take a spin lock as __fastcall ones
// of their own names; x64 exports them as they are called.
#if defined(_M_IX86)
#define LOCKED_LIST_IMPORT_SLOT(name, argumentBytes) NT_FASTCALL_IMPORT_SLOT(Exf##name, argumentBytes)
#else
#define LOCKED_LIST_IMPORT_SLOT(name, argumentBytes) NT_IMPORT_SLOT(Ex##name)
#endif

extern "C" {
// The slots: each holds the address of its stand-in, as the loader fills a
// slot with the kernel's routine.
auto* InsertTailSlot __asm__(LOCKED_LIST_IMPORT_SLOT(InterlockedInsertTailList, 12)) = &InsertTailStandIn;
auto* RemoveHeadSlot __asm__(LOCKED_LIST_IMPORT_SLOT(InterlockedRemoveHeadList, 8)) = &RemoveHeadStandIn;
auto* SaveStateSlot __asm__(NT_STDCALL_IMPORT_SLOT(KeSaveExtendedProcessorState, 12)) = &SaveStateStandIn;
auto* RestoreStateSlot __asm__(NT_STDCALL_IMPORT_SLOT(KeRestoreExtendedProcessorState, 4)) = &RestoreStateStandIn;
auto* GenericMappingSlot __asm__(NT_STDCALL_IMPORT_SLOT(IoGetFileObjectGenericMapping, 0)) = &GenericMappingStandIn;
auto* CreateSectionSlot __asm__(NT_STDCALL_IMPORT_SLOT(ZwCreateSection, 28)) = &CreateSectionStandIn;
POBJECT_TYPE* SectionTypeSlot __asm__(NT_IMPORT_SLOT(MmSectionObjectType)) = &sectionType;
auto* MapViewSlot __asm__(NT_STDCALL_IMPORT_SLOT(MmMapViewInSystemSpace, 12)) = &MapViewStandIn;
auto* UnmapViewSlot __asm__(NT_STDCALL_IMPORT_SLOT(MmUnmapViewInSystemSpace, 4)) = &UnmapViewStandIn;
auto* SetSecuritySlot __asm__(NT_STDCALL_IMPORT_SLOT(ObSetSecurityObjectByPointer, 12)) = &SetSecurityStandIn;
}

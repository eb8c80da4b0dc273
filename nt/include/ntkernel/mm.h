// The memory manager: memory descriptor lists, sections and views.
#pragma once

#include "ntkernel/ob.h"
#include "ntkernel/se.h"

// Memory descriptor lists.
typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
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
    return (PUCHAR)mdl->StartVa + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(PMDL mdl)
{
    return mdl->ByteCount;
}
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
VOID MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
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
NTSTATUS MmUnmapViewInSystemSpace(PVOID mappedBase);

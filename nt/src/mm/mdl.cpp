// Memory descriptor lists mapped into system space. Every address of the
// emulation lies in one flat host address space, so a locked buffer's system
// address is its own.
#include "ntkernel.h"

#include "verifier/verifier_state.h"

using namespace nt;

// Call it after DescribeLockedBuffer, which resets the whole MDL and would wipe the address and
// flag set here.
VOID MmBuildMdlForNonPagedPool(PMDL mdl)
{
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->Process = nullptr;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID,
                                   ULONG bugCheckOnFailure, ULONG)
{
    if (accessMode != KernelMode) {
        Violation("MmMapLockedPagesSpecifyCache: only system-space mappings are supported by this platform");
        return nullptr;
    }
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        Violation("MmMapLockedPagesSpecifyCache on an MDL whose pages are not locked");
    }
    if (InjectedFailure("MmMapLockedPagesSpecifyCache")) {
        // A caller that asked for a bug check does not expect null, so the injected failure is
        // reported as well.
        if (bugCheckOnFailure) {
            Violation("mapping failed on a call that asked for a bug check on failure");
        }
        return nullptr;
    }
    // Nothing is mapped; the buffer's own address is recorded and returned.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

// Only the record of the mapping is cleared; the buffer stays readable and the MDL still describes
// it.
VOID MmUnmapLockedPages(PVOID, PMDL mdl)
{
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = nullptr;
}

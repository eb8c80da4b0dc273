// Memory descriptor lists. Every address of the emulation lies in one flat
// host address space, so a locked buffer's system address is its own.
#include "ntkernel.h"

#include "mm/mdl.h"
#include "ps/thread.h"
#include "verifier/verifier_state.h"

#include <cstdint>

using namespace nt;

namespace nt {

VOID DescribeLockedBuffer(PMDL mdl, PVOID virtualAddress, ULONG length)
{
    *mdl = MDL{};
    auto address = reinterpret_cast<uintptr_t>(virtualAddress);
    // Splits the address at its 4 KB page: 0x12345678 gives StartVa 0x12345000 and ByteOffset
    // 0x678, whose sum is the address again.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~uintptr_t(0xFFF));
    mdl->ByteOffset = static_cast<ULONG>(address & 0xFFF);
    mdl->ByteCount = length;
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = MDL_PAGES_LOCKED;
    // A host thread with no emulated thread bound to it has no current process to record.
    mdl->Process = CurrentThreadOrNull() != nullptr ? PsGetCurrentProcess() : nullptr;
}

} // namespace nt

// The unnamed parameters have no effect: the MDL is not attached to the IRP, and the caller frees
// it with IoFreeMdl.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, struct _IRP*)
{
    if (InjectedFailure("IoAllocateMdl")) {
        return nullptr;
    }
    auto* mdl = new MDL;
    DescribeLockedBuffer(mdl, virtualAddress, length);
    return mdl;
}

VOID IoFreeMdl(PMDL mdl)
{
    delete mdl;
}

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

// MDLs as the I/O manager fills them: for the buffers of requests, and for
// drivers that allocate their own. Every address of the emulation lies in
// one flat host address space, so a locked buffer's system address is its own.
#include "io/mdl.h"

#include "ps/thread.h"
#include "verifier/verifier_state.h"

#include <cstdint>

using namespace nt;

namespace nt {

VOID DescribeLockedBuffer(PMDL mdl, PVOID virtualAddress, ULONG length)
{
    *mdl = MDL{};
    auto address = reinterpret_cast<uintptr_t>(virtualAddress);
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~uintptr_t(0xFFF));
    mdl->ByteOffset = static_cast<ULONG>(address & 0xFFF);
    mdl->ByteCount = length;
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = MDL_PAGES_LOCKED;
    mdl->Process = CurrentThreadOrNull() != nullptr ? PsGetCurrentProcess() : nullptr;
}

} // namespace nt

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

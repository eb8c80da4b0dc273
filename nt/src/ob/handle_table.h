// A process's handle table.
#pragma once

#include "ntkernel.h"

#include <map>
#include <mutex>
#include <vector>

namespace nt {

struct HandleEntry {
    PVOID object = nullptr;
    ACCESS_MASK grantedAccess = 0;
    ULONG attributes = 0;
    KPROCESSOR_MODE creatorMode = KernelMode;
};

class HandleTable {
public:
    // Takes a handle reference on the object (pointer and handle counts).
    HANDLE Insert(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE creatorMode,
                  bool kernelHandle);
    // Finds an entry and references its object; false when the handle is unknown.
    bool Lookup(HANDLE handle, HandleEntry* entry);
    // Takes the entry out; the caller drops the handle reference.
    bool Remove(HANDLE handle, HandleEntry* entry);
    // Every entry, for the verifier and for process teardown.
    std::vector<std::pair<HANDLE, HandleEntry>> Entries();

private:
    std::mutex lock_;
    std::map<ULONG_PTR, HandleEntry> entries_;
    ULONG_PTR next_ = 4;
};

// Kernel handles carry these high bits, so user code cannot name them.
constexpr ULONG_PTR KernelHandleBits = ~ULONG_PTR(0x7FFFFFFF);
inline bool IsKernelHandle(HANDLE handle)
{
    return (reinterpret_cast<ULONG_PTR>(handle) & KernelHandleBits) == KernelHandleBits;
}

// The handle table of a process. Processes belong to the process manager,
// which answers this for the object manager.
HandleTable& HandleTableOf(PEPROCESS process);

// Handle operations in the context of the current thread.
NTSTATUS CreateHandle(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE mode, PHANDLE handle);
NTSTATUS ReferenceByHandle(HANDLE handle, KPROCESSOR_MODE mode, PVOID* object, HandleEntry* entry);
NTSTATUS CloseHandle(HANDLE handle, KPROCESSOR_MODE mode);
// Drops one handle reference of an object taken out of a table.
void ReleaseHandleReference(PVOID object);

} // namespace nt

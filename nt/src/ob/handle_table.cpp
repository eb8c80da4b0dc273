#include "ob/handle_table.h"

#include "ke/kernel_state.h"
#include "ob/name_lookup.h"
#include "ob/object.h"

namespace nt {

HANDLE HandleTable::Insert(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE creatorMode,
                           bool kernelHandle)
{
    ObjectHeader* header = HeaderOf(object);
    header->handleCount.fetch_add(1);
    header->pointerCount.fetch_add(1);
    std::lock_guard guard(lock_);
    ULONG_PTR value = next_;
    next_ += 4;
    entries_[value] = {object, grantedAccess, attributes, creatorMode};
    return reinterpret_cast<HANDLE>(kernelHandle ? (value | KernelHandleBits) : value);
}

bool HandleTable::Lookup(HANDLE handle, HandleEntry* entry)
{
    std::lock_guard guard(lock_);
    auto found = entries_.find(reinterpret_cast<ULONG_PTR>(handle) & ~KernelHandleBits);
    if (found == entries_.end()) {
        return false;
    }
    ReferenceObject(found->second.object);
    *entry = found->second;
    return true;
}

bool HandleTable::Remove(HANDLE handle, HandleEntry* entry)
{
    std::lock_guard guard(lock_);
    auto found = entries_.find(reinterpret_cast<ULONG_PTR>(handle) & ~KernelHandleBits);
    if (found == entries_.end()) {
        return false;
    }
    *entry = found->second;
    entries_.erase(found);
    return true;
}

std::vector<std::pair<HANDLE, HandleEntry>> HandleTable::Entries()
{
    std::lock_guard guard(lock_);
    std::vector<std::pair<HANDLE, HandleEntry>> result;
    for (auto& [value, entry] : entries_) {
        result.emplace_back(reinterpret_cast<HANDLE>(value), entry);
    }
    return result;
}

namespace {

// Kernel handles live in the system process; others in the caller's process.
HandleTable& TableFor(HANDLE handle)
{
    if (IsKernelHandle(handle)) {
        return HandleTableOf(Kernel().systemProcess);
    }
    return HandleTableOf(PsGetCurrentProcess());
}

} // namespace

NTSTATUS CreateHandle(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE mode, PHANDLE handle)
{
    bool kernelHandle = (attributes & OBJ_KERNEL_HANDLE) != 0 && mode == KernelMode;
    PEPROCESS owner = kernelHandle ? Kernel().systemProcess : PsGetCurrentProcess();
    *handle = HandleTableOf(owner).Insert(object, grantedAccess, attributes, mode, kernelHandle);
    return STATUS_SUCCESS;
}

NTSTATUS ReferenceByHandle(HANDLE handle, KPROCESSOR_MODE mode, PVOID* object, HandleEntry* entry)
{
    if (handle == nullptr || (IsKernelHandle(handle) && mode != KernelMode)) {
        return STATUS_INVALID_HANDLE;
    }
    HandleEntry found;
    if (!TableFor(handle).Lookup(handle, &found)) {
        return STATUS_INVALID_HANDLE;
    }
    *object = found.object;
    if (entry != nullptr) {
        *entry = found;
    }
    return STATUS_SUCCESS;
}

void ReleaseHandleReference(PVOID object)
{
    ObjectHeader* header = HeaderOf(object);
    if (header->handleCount.fetch_sub(1) == 1) {
        if (header->kind->lastHandleClosed != nullptr) {
            header->kind->lastHandleClosed(object);
        }
        if (!header->permanent) {
            RemoveFromNamespace(object);
        }
    }
    DereferenceObject(object);
}

NTSTATUS CloseHandle(HANDLE handle, KPROCESSOR_MODE mode)
{
    if (handle == nullptr || (IsKernelHandle(handle) && mode != KernelMode)) {
        return STATUS_INVALID_HANDLE;
    }
    HandleEntry entry;
    if (!TableFor(handle).Remove(handle, &entry)) {
        return STATUS_INVALID_HANDLE;
    }
    ReleaseHandleReference(entry.object);
    return STATUS_SUCCESS;
}

} // namespace nt

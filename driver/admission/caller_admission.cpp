#include "driver/admission/caller_admission.h"

#include "driver/core/counted_string.h"
#include "driver/core/driver_context.h"
#include "driver/core/driver_globals.h"
#include "driver/core/kernel_handle.h"
#include "driver/core/pool_buffer.h"
#include "korvane_image_check.h"

namespace {

// The first buffer offered to the name query: the header and the characters
// of most names, so that a second query is the exception.
constexpr USHORT FirstNameCapacity = 520;
static_assert(sizeof(void*) != 4 || CountedStringBlockSize(FirstNameCapacity) == 530);

PEPROCESS ReadLastAdmittedProcess()
{
    return static_cast<PEPROCESS>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile*>(&Globals.LastAdmittedProcess), nullptr, nullptr));
}

} // namespace

CallerAdmission::CallerAdmission()
{
    Globals.Admission = this;
}

CallerAdmission::~CallerAdmission()
{
    Globals.Admission = nullptr;
}

NTSTATUS CallerAdmission::StartAdmission()
{
    Globals.Context->DriverObject->DriverUnload = nullptr;
    return STATUS_SUCCESS;
}

VOID CallerAdmission::StopAdmission()
{
    // Teardown runs only inside a failed entry, before any process can
    // have been admitted: there is nothing to release.
}

BOOLEAN CallerAdmission::AdmitCaller(PEPROCESS process)
{
    // No process is no requester; it must not match an empty cache.
    if (process == nullptr) {
        return FALSE;
    }
    // While the cache holds its reference, no other process can have this
    // address, so a match is always the same process.
    if (process == ReadLastAdmittedProcess()) {
        return TRUE;
    }
    PUNICODE_STRING name = QueryProcessImageName(process);
    if (name == nullptr) {
        return FALSE;
    }
    NTSTATUS status = Globals.Verifier->VerifyImageFile(name);
    FreePoolBlock(name);
    if (!NT_SUCCESS(status)) {
        return FALSE;
    }
    ObReferenceObject(process);
    auto* previous = static_cast<PEPROCESS>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Globals.LastAdmittedProcess), process));
    if (previous != nullptr) {
        ObDereferenceObject(previous);
    }
    return TRUE;
}

PUNICODE_STRING CallerAdmission::QueryProcessImageName(PEPROCESS process)
{
    if (process == nullptr) {
        return nullptr;
    }
    KernelHandle handle;
    NTSTATUS status = ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, PROCESS_ALL_ACCESS, *PsProcessType,
                                            KernelMode, handle.Receive());
    if (!NT_SUCCESS(status)) {
        return nullptr;
    }
    PUNICODE_STRING name = AllocateCountedString(FirstNameCapacity);
    if (name == nullptr) {
        return nullptr;
    }
    ULONG needed = 0;
    status = ZwQueryInformationProcess(handle.Get(), ProcessImageFileName, name, FirstNameCapacity, &needed);
    if (status == STATUS_BUFFER_TOO_SMALL) {
        FreePoolBlock(name);
        // A block's capacity is 16 bits; a longer name cannot be held.
        if (needed == 0 || needed > 0xFFFF) {
            return nullptr;
        }
        name = AllocateCountedString(static_cast<USHORT>(needed));
        if (name == nullptr) {
            return nullptr;
        }
        status = ZwQueryInformationProcess(handle.Get(), ProcessImageFileName, name, needed, &needed);
    }
    if (!NT_SUCCESS(status)) {
        FreePoolBlock(name);
        return nullptr;
    }
    return name;
}

// What the system tells kernel callers about a process.
#include "ntkernel.h"

#include "ob/handle_table.h"
#include "ob/object.h"
#include "ps/process.h"
#include "verifier/verifier_state.h"

#include <string>

using namespace nt;

namespace {

NTSTATUS ReferenceProcess(HANDLE handle, PEPROCESS* process)
{
    // The pseudo handle has no table entry, so it must be caught before the lookup. It takes a
    // reference too, so callers release the process the same way in both cases.
    if (handle == NtCurrentProcess()) {
        *process = PsGetCurrentProcess();
        ReferenceObject(*process);
        return STATUS_SUCCESS;
    }
    PVOID object = nullptr;
    NTSTATUS status = ReferenceByHandle(handle, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (KindOf(object) != &ProcessKind) {
        DereferenceObject(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    *process = static_cast<PEPROCESS>(object);
    return STATUS_SUCCESS;
}

// The header, then the characters and a terminating NUL right after it; the
// header's pointer points at them. A short buffer gets nothing but the
// length it would need.
NTSTATUS WriteImageFileName(const std::u16string& name, PVOID buffer, ULONG length, PULONG returnLength)
{
    const size_t characters = name.size() * sizeof(WCHAR);
    // The lengths are 16-bit byte counts, and MaximumLength includes the NUL. 32766 characters
    // need 65534 bytes and fit; 32767 need 65536 and are refused.
    if (characters + sizeof(WCHAR) > 0xFFFF) {
        Violation("ZwQueryInformationProcess: the process's image file name does not fit a UNICODE_STRING");
        return STATUS_NAME_TOO_LONG;
    }
    const auto needed = static_cast<ULONG>(sizeof(UNICODE_STRING) + characters + sizeof(WCHAR));
    // Set before the size check, so a caller can pass a null buffer to learn the length and then
    // call again.
    if (returnLength != nullptr) {
        *returnLength = needed;
    }
    if (buffer == nullptr || length < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* header = static_cast<PUNICODE_STRING>(buffer);
    auto* text = reinterpret_cast<PWCH>(header + 1);
    std::memcpy(text, name.data(), characters);
    text[name.size()] = 0;
    // Length leaves out the NUL and MaximumLength counts it: 10 characters give 20 and 22.
    header->Length = static_cast<USHORT>(characters);
    header->MaximumLength = static_cast<USHORT>(characters + sizeof(WCHAR));
    // Points into the caller's own buffer, so a copy of the block elsewhere would still refer to
    // the text here.
    header->Buffer = text;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ZwQueryInformationProcess(HANDLE processHandle, PROCESSINFOCLASS processInformationClass,
                                   PVOID processInformation, ULONG processInformationLength, PULONG returnLength)
{
    if (auto injected = InjectedFailure("ZwQueryInformationProcess")) {
        return *injected;
    }
    if (processInformationClass != ProcessImageFileName) {
        Violation("ZwQueryInformationProcess: information class " + std::to_string(processInformationClass) +
                  " is not implemented by this platform");
        return STATUS_INVALID_INFO_CLASS;
    }
    PEPROCESS process = nullptr;
    NTSTATUS status = ReferenceProcess(processHandle, &process);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The name lives in the process's state, so the reference is held until it has been copied.
    status = WriteImageFileName(ProcessStateOf(process).imageFileName, processInformation, processInformationLength,
                                returnLength);
    DereferenceObject(process);
    return status;
}

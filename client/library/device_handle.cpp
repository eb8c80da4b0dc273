/*
 * Owns one native NT handle, with null meaning none. Opening or assigning first closes what was
 * held, and files are opened for synchronous use, so a request has finished when its call returns.
 */
#include "client/library/device_handle.h"

DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept
{
    // Without this test, assigning an object to itself would close its handle and keep the dead
    // value.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

NTSTATUS DeviceHandle::Open(const std::u16string& name, ACCESS_MASK access)
{
    Close();
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, name.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK statusBlock{};
    return NtCreateFile(&handle_, access, &attributes, &statusBlock, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

NTSTATUS DeviceHandle::Close()
{
    // Closing twice, or without an open, counts as success.
    if (handle_ == nullptr) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = NtClose(handle_);
    // Cleared even if NtClose failed, so the same value is not closed again later.
    handle_ = nullptr;
    return status;
}

NTSTATUS DeviceHandle::Control(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                               ULONG_PTR* information) const
{
    IO_STATUS_BLOCK statusBlock{};
    NTSTATUS status = NtDeviceIoControlFile(handle_, nullptr, nullptr, nullptr, &statusBlock, code,
                                            const_cast<void*>(input), inputLength, output, outputLength);
    // STATUS_BUFFER_OVERFLOW is a warning that NT_SUCCESS rejects, yet it comes with partial
    // output whose length matters; for other failures the caller sees 0.
    if (information != nullptr) {
        *information = NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW ? statusBlock.Information : 0;
    }
    return status;
}

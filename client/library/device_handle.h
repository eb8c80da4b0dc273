// An open handle of the calling emulated process on one of the driver's
// devices. Every call runs on the caller's thread, which must be a thread
// of that process (inside nt::Process::Run).
#pragma once

#include "ntnative.h"

#include <string>

class DeviceHandle {
public:
    DeviceHandle() = default;
    ~DeviceHandle() { Close(); }
    DeviceHandle(DeviceHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DeviceHandle& operator=(DeviceHandle&& other) noexcept;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    NTSTATUS Open(const std::u16string& name, ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE);
    NTSTATUS Close();
    bool IsOpen() const { return handle_ != nullptr; }
    HANDLE Get() const { return handle_; }

    // A METHOD_BUFFERED control request; `information` receives the bytes returned.
    NTSTATUS Control(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                     ULONG_PTR* information = nullptr) const;

private:
    HANDLE handle_ = nullptr;
};

// Owns one kernel handle.
#pragma once

#include "ntkernel.h"

class KernelHandle {
public:
    KernelHandle() = default;
    ~KernelHandle() { CloseAndClear(); }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    HANDLE Get() const { return handle_; }
    BOOLEAN IsOpen() const { return handle_ != nullptr; }
    // Where the creating call stores the new handle.
    PHANDLE Receive() { return &handle_; }
    // Closes the handle if one is held; 0 when there was none.
    NTSTATUS CloseAndClear();

private:
    HANDLE handle_ = nullptr;
};

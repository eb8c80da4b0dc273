/*
 * Closes the held handle and forgets it even if ZwClose fails.
 */
#include "driver/core/kernel_handle.h"

NTSTATUS KernelHandle::CloseAndClear()
{
    if (handle_ == nullptr) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = ZwClose(handle_);
    handle_ = nullptr;
    return status;
}

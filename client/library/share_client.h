// What a client does with the control device: mount the first free slot,
// and decide whether closing the handle unmounts it.
#pragma once

#include "client/library/device_handle.h"
#include "client/library/mount_options.h"

class ShareClient {
public:
    NTSTATUS Open();
    // The slot number of the new mount goes to `slot`.
    NTSTATUS Mount(const MountRequest& request, ULONG* slot);
    NTSTATUS SetAutoUnmount(bool unmountOnClose);
    // Closing a bound handle unmounts its disk when auto-unmount is set.
    NTSTATUS Close() { return handle_.Close(); }
    const DeviceHandle& Handle() const { return handle_; }

private:
    DeviceHandle handle_;
};

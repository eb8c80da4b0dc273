#include "client/library/share_client.h"
#include "client/library/secret_residue.h"
#include "korvane_interface.h"

#include <string.h>

NTSTATUS ShareClient::Open()
{
    return handle_.Open(KORVANE_CONTROL_LINK_NAME, GENERIC_READ);
}

NTSTATUS ShareClient::Mount(const MountRequest& request, ULONG* slot)
{
    MountRequest buffer = request;
    ULONG_PTR information = 0;
    NTSTATUS status = handle_.Control(IOCTL_SHARE_MOUNT, &buffer, sizeof buffer, &buffer, sizeof(ULONG), &information);
    // The caller keeps its own record; this copy of the key goes now, and
    // so do the copies the record's journey left in registers.
    explicit_bzero(buffer.Key, sizeof buffer.Key);
    ForgetVectorRegisters();
    if (NT_SUCCESS(status) && information >= sizeof(ULONG)) {
        std::memcpy(slot, &buffer, sizeof(ULONG));
    }
    return status;
}

NTSTATUS ShareClient::SetAutoUnmount(bool unmountOnClose)
{
    ULONG flag = unmountOnClose ? 1 : 0;
    return handle_.Control(IOCTL_SHARE_SET_AUTO_UNMOUNT, &flag, sizeof flag, nullptr, 0);
}

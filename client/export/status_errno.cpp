#include "client/export/status_errno.h"

#include <cerrno>

int ErrnoForStatus(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return 0;
    case STATUS_MEDIA_WRITE_PROTECTED:
        return EROFS;
    case STATUS_INVALID_PARAMETER:
    case STATUS_DATATYPE_MISALIGNMENT:
        return EINVAL;
    case STATUS_INSUFFICIENT_RESOURCES:
        return ENOMEM;
    case STATUS_SHUTDOWN_IN_PROGRESS:
        return ESHUTDOWN;
    case STATUS_DISK_FULL:
        return ENOSPC;
    default:
        // A disk gone from under the export (no media, device gone) and
        // every other failure: the NBD protocol has only EIO for them.
        return EIO;
    }
}

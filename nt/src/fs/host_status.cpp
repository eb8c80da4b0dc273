/*
 * Translates errno values into NT statuses with a plain switch that keeps no state. Callers must
 * pass the errno of the failed call before another host call can overwrite it.
 */
#include "fs/host_status.h"

#include <cerrno>

namespace nt {

NTSTATUS StatusFromHostError(int error)
{
    switch (error) {
    // Stands for a missing last name. Callers to whom ENOENT means something else, such as a
    // missing parent directory or drive, test for it before calling.
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case EROFS:
        return STATUS_MEDIA_WRITE_PROTECTED;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    case ENOTEMPTY:
        return STATUS_DIRECTORY_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return STATUS_DISK_FULL;
    case EFBIG:
        return STATUS_FILE_TOO_LARGE;
    case ENAMETOOLONG:
        return STATUS_NAME_TOO_LONG;
    case ELOOP:
        // A host symbolic link: the file services do not follow them.
        return STATUS_OBJECT_NAME_INVALID;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    // Running out of descriptors, in the process or on the whole host, is reported like running
    // out of memory.
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return STATUS_INSUFFICIENT_RESOURCES;
    case EIO:
        return STATUS_IO_DEVICE_ERROR;
    case ENXIO:
    case ENODEV:
        return STATUS_DEVICE_DOES_NOT_EXIST;
    default:
        return STATUS_UNEXPECTED_IO_ERROR;
    }
}

} // namespace nt

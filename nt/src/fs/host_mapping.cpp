/*
 * Lends out the descriptor behind a file object, which keeps ownership of it. Host storage is
 * recognised by its read dispatch routine, and this must be tested before FsContext is taken for
 * an OpenFile, since another driver may keep something else there.
 */
#include "fs/host_mapping.h"

#include "fs/host_device.h"
#include "fs/open_file.h"

#include <sys/stat.h>

namespace nt {

int HostDescriptorForMapping(PFILE_OBJECT file)
{
    PDRIVER_OBJECT driver = file->DeviceObject->DriverObject;
    if (driver->MajorFunction[IRP_MJ_READ] != &HostDevice::Dispatch || file->FsContext == nullptr) {
        return -1;
    }
    const OpenFile& open = OpenFileOf(*file);
    struct stat status {};
    if (open.IsDirectory() || ::fstat(open.Descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return open.Descriptor();
}

} // namespace nt

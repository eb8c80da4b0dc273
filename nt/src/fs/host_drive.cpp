/*
 * Serves a physical drive from one host file or block device. Create opens the host path anew for
 * each open of the drive, admits it and attaches it; the transfer check then holds reads and
 * writes to whole sectors inside the current length. That length is asked of the host each time
 * rather than stored, so a change in the backing file's size is seen by the next transfer or
 * query.
 */
#include "fs/host_drive.h"

#include "fs/host_status.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace nt {
namespace {

constexpr ULONG SectorSize = 512;

// The length in bytes of a host file or block device, or -1 with errno set.
LONGLONG HostStorageLength(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return -1;
    }
    // The host reports a st_size of zero for a block device, so its length has to come from the
    // ioctl.
    if (S_ISBLK(status.st_mode)) {
        uint64_t bytes = 0;
        return ::ioctl(descriptor, BLKGETSIZE64, &bytes) == 0 ? static_cast<LONGLONG>(bytes) : -1;
    }
    return static_cast<LONGLONG>(status.st_size);
}

} // namespace

NTSTATUS HostDrive::Create(IRP& irp, IO_STACK_LOCATION& stack)
{
    FILE_OBJECT& file = *stack.FileObject;
    // The disposition sits in the top byte and the options in the lower 24 bits: 0x03000040 gives
    // disposition 3, FILE_OPEN_IF, and options 0x40, FILE_NON_DIRECTORY_FILE.
    ULONG disposition = stack.Parameters.Create.Options >> 24;
    ULONG options = stack.Parameters.Create.Options & 0x00FFFFFF;
    if (file.FileName.Length != 0) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (options & FILE_DIRECTORY_FILE) {
        return STATUS_NOT_A_DIRECTORY;
    }
    // A drive exists and cannot be replaced.
    if (disposition == FILE_CREATE) {
        irp.IoStatus.Information = FILE_EXISTS;
        return STATUS_OBJECT_NAME_COLLISION;
    }
    if (disposition != FILE_OPEN && disposition != FILE_OPEN_IF) {
        return STATUS_INVALID_PARAMETER;
    }
    HostDescriptor descriptor(::open(hostPath_.c_str(), (file.WriteAccess ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!descriptor.IsOpen()) {
        // A missing backing file means the drive itself is absent, not that a name on it was not
        // found.
        return errno == ENOENT ? STATUS_DEVICE_DOES_NOT_EXIST : StatusFromHostError(errno);
    }
    HostFileId id;
    NTSTATUS status = AdmitOpen(file, descriptor.Get(), id);
    // On refusal the local descriptor closes itself on return, and the file object has nothing
    // attached.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Attach(file, std::move(descriptor), id, false);
    irp.IoStatus.Information = FILE_OPENED;
    return STATUS_SUCCESS;
}

NTSTATUS HostDrive::CheckTransfer(const FILE_OBJECT&, const OpenFile& open, LONGLONG offset, ULONG length)
{
    if (offset % SectorSize != 0 || length % SectorSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    LONGLONG size = HostStorageLength(open.Descriptor());
    if (size < 0) {
        return StatusFromHostError(errno);
    }
    // Written as a subtraction so that it cannot overflow. With a size of 1024, offset 512 and
    // length 1024 fail because only 512 bytes remain; a transfer is refused whole, not shortened.
    if (offset > size || static_cast<LONGLONG>(length) > size - offset) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS HostDrive::QueryStandard(const OpenFile& open, FILE_STANDARD_INFORMATION& information)
{
    LONGLONG size = HostStorageLength(open.Descriptor());
    if (size < 0) {
        return StatusFromHostError(errno);
    }
    // The caller passes a zeroed structure, so DeletePending and Directory stay FALSE.
    information.AllocationSize.QuadPart = size;
    information.EndOfFile.QuadPart = size;
    information.NumberOfLinks = 1;
    return STATUS_SUCCESS;
}

NTSTATUS HostDrive::DeviceControl(IRP& irp, IO_STACK_LOCATION& stack)
{
    // A drive whose options turn the device number off answers as if the control code were
    // unknown.
    if (stack.Parameters.DeviceIoControl.IoControlCode != IOCTL_STORAGE_GET_DEVICE_NUMBER ||
        !options_.answersDeviceNumber) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (stack.Parameters.DeviceIoControl.OutputBufferLength < sizeof(STORAGE_DEVICE_NUMBER)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    STORAGE_DEVICE_NUMBER number{FILE_DEVICE_DISK, number_, 0};
    std::memcpy(irp.AssociatedIrp.SystemBuffer, &number, sizeof number);
    irp.IoStatus.Information = sizeof number;
    return STATUS_SUCCESS;
}

} // namespace nt

/*
 * Turns I/O request packets for host-backed devices into host system calls. Dispatch finds the
 * device through its extension, Serve routes the request by major function, and Dispatch then
 * completes it with the status returned. An open is admitted to the registry by AdmitOpen and hung
 * on the file object's FsContext by Attach; transfers, flushes and queries read it from there.
 * Cleanup gives back the share access, and Close later discards the open itself.
 */
#include "fs/host_device.h"

#include "fs/host_status.h"
#include "fs/host_transfer.h"
#include "ob/object.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace nt {

// Must run before the first request reaches Dispatch, and the extension needs room for one
// pointer. It is stored and read back as a HostDevice pointer, whichever derived class the device
// is.
void HostDevice::Bind(PDEVICE_OBJECT device)
{
    device_ = device;
    *static_cast<HostDevice**>(device->DeviceExtension) = this;
}

NTSTATUS NTAPI HostDevice::Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    HostDevice* host = *static_cast<HostDevice**>(device->DeviceExtension);
    // Cleared first, so that paths which move no data, failures among them, report zero bytes.
    irp->IoStatus.Information = 0;
    NTSTATUS status = host->Serve(*irp, *IoGetCurrentIrpStackLocation(irp));
    // The status is also kept in a local, since the packet may not be touched once it has been
    // completed.
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS HostDevice::Serve(IRP& irp, IO_STACK_LOCATION& stack)
{
    // A file object's end is served even when the storage has gone, so
    // that its host descriptor is let go.
    if (stack.MajorFunction == IRP_MJ_CLEANUP) {
        Cleanup(stack);
        return STATUS_SUCCESS;
    }
    if (stack.MajorFunction == IRP_MJ_CLOSE) {
        Close(stack);
        return STATUS_SUCCESS;
    }
    // The flag is atomic because storage may vanish on another thread; a request already past this
    // test runs to its end.
    if (vanished_) {
        return STATUS_DEVICE_DOES_NOT_EXIST;
    }
    switch (stack.MajorFunction) {
    case IRP_MJ_CREATE:
        return Create(irp, stack);
    case IRP_MJ_READ:
        return Transfer(irp, stack, false);
    case IRP_MJ_WRITE:
        return Transfer(irp, stack, true);
    case IRP_MJ_FLUSH_BUFFERS:
        return Flush(stack);
    case IRP_MJ_QUERY_INFORMATION:
        return QueryInformation(irp, stack);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
        return FileSystemControl(irp, stack);
    case IRP_MJ_DEVICE_CONTROL:
        return DeviceControl(irp, stack);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS HostDevice::FileSystemControl(IRP&, IO_STACK_LOCATION&)
{
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS HostDevice::DeviceControl(IRP&, IO_STACK_LOCATION&)
{
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The identity comes from the descriptor rather than the path, so two hard links to one file meet
// in the same share record. After success, a caller that fails later must call RevokeOpen, or the
// share access stays taken.
NTSTATUS HostDevice::AdmitOpen(const FILE_OBJECT& file, int descriptor, HostFileId& id)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return StatusFromHostError(errno);
    }
    id = {status.st_dev, status.st_ino};
    return registry_.Admit(id, file);
}

// The descriptor's ownership moves into the table's OpenFile. A non-null FsContext is what tells
// Cleanup and Close that there is an open to undo.
void HostDevice::Attach(FILE_OBJECT& file, HostDescriptor descriptor, const HostFileId& id, bool directory)
{
    file.FsContext = openFiles_.Adopt(std::make_unique<OpenFile>(std::move(descriptor), id, directory));
}

NTSTATUS HostDevice::Transfer(IRP& irp, IO_STACK_LOCATION& stack, bool write)
{
    const FILE_OBJECT& file = *stack.FileObject;
    const OpenFile& open = OpenFileOf(file);
    if (open.IsDirectory()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!(write ? file.WriteAccess : file.ReadAccess)) {
        return STATUS_ACCESS_DENIED;
    }
    // The file-pointer forms were resolved by the I/O manager; any other
    // negative offset, or a transfer beyond the largest offset, is invalid.
    LONGLONG offset = stack.Parameters.Read.ByteOffset.QuadPart;
    ULONG length = stack.Parameters.Read.Length;
    // Subtracting from the limit avoids signed overflow in offset + length: at offset LLONG_MAX -
    // 511, a length of 511 passes and 512 is refused.
    if (offset < 0 || offset > LLONG_MAX - static_cast<LONGLONG>(length)) {
        return STATUS_INVALID_PARAMETER;
    }
    // An empty transfer still has to pass the device's own check, then ends without a host call.
    NTSTATUS status = CheckTransfer(file, open, offset, length);
    if (!NT_SUCCESS(status) || length == 0) {
        return status;
    }
    // Host storage takes neither buffered nor direct I/O: the caller's
    // buffer is the transfer's buffer.
    ULONG_PTR transferred = 0;
    status = write ? WriteHost(open.Descriptor(), irp.UserBuffer, length, offset, transferred)
                   : ReadHost(open.Descriptor(), irp.UserBuffer, length, offset, transferred);
    irp.IoStatus.Information = transferred;
    return status;
}

NTSTATUS HostDevice::Flush(IO_STACK_LOCATION& stack)
{
    const OpenFile& open = OpenFileOf(*stack.FileObject);
    if (::fsync(open.Descriptor()) != 0) {
        return StatusFromHostError(errno);
    }
    // Counted after fsync has succeeded, so failed flushes do not show in the file's count.
    registry_.CountFlush(open.Id());
    return STATUS_SUCCESS;
}

NTSTATUS HostDevice::QueryInformation(IRP& irp, IO_STACK_LOCATION& stack)
{
    FILE_INFORMATION_CLASS informationClass = stack.Parameters.QueryFile.FileInformationClass;
    if (informationClass != FileStandardInformation) {
        Violation("query of file information class " + std::to_string(informationClass) + " on " + NarrowName(device_) +
                  ": only FileStandardInformation is supported by this platform");
        return STATUS_NOT_SUPPORTED;
    }
    if (stack.Parameters.QueryFile.Length < sizeof(FILE_STANDARD_INFORMATION)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    // Filled locally and copied out at the end, so a failed query leaves the caller's buffer as it
    // was.
    FILE_STANDARD_INFORMATION information{};
    NTSTATUS status = QueryStandard(OpenFileOf(*stack.FileObject), information);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::memcpy(irp.AssociatedIrp.SystemBuffer, &information, sizeof information);
    irp.IoStatus.Information = sizeof information;
    return STATUS_SUCCESS;
}

// Comes when the last handle is closed, though references to the file object may remain. The share
// access goes now so that others can open the file, while the descriptor lives on until Close.
void HostDevice::Cleanup(IO_STACK_LOCATION& stack)
{
    const FILE_OBJECT& file = *stack.FileObject;
    if (file.FsContext != nullptr) {
        registry_.Release(OpenFileOf(file).Id(), file);
    }
}

void HostDevice::Close(IO_STACK_LOCATION& stack)
{
    FILE_OBJECT& file = *stack.FileObject;
    if (file.FsContext != nullptr) {
        openFiles_.Discard(&OpenFileOf(file));
        file.FsContext = nullptr;
    }
}

} // namespace nt

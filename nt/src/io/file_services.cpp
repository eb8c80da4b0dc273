// The file services, for user mode (Nt*) and kernel mode (Zw*): they open
// devices and files by name and turn calls on handles into IRPs.
#include "ntnative.h"

#include "io/device_object.h"
#include "io/file_object.h"
#include "io/irp_tracker.h"
#include "io/mdl.h"
#include "ob/handle_table.h"
#include "ob/name_lookup.h"
#include "ps/process.h"
#include "ps/thread.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

namespace nt {
namespace {

// Marks output bytes that a driver did not write, as a driver verifier does.
constexpr UCHAR UnwrittenOutputPattern = 0xB7;

// Opens a device, or a path behind one, and returns a handle to a new file object. It resolves the
// name, checks access where that applies, builds the file object, sends it IRP_MJ_CREATE and makes
// the handle only once the driver has agreed. Each reference taken on the way is dropped on each
// later exit, so a failure leaves no handle and no file reference of this routine's behind.
NTSTATUS CreateFile(const char* routine, PHANDLE fileHandle, ACCESS_MASK desiredAccess,
                    POBJECT_ATTRIBUTES objectAttributes, PIO_STATUS_BLOCK ioStatusBlock, ULONG fileAttributes,
                    ULONG shareAccess, ULONG createDisposition, ULONG createOptions, KPROCESSOR_MODE mode)
{
    // Comes before any reference is taken, so an injected failure can return without cleanup.
    if (auto injected = InjectedFailure(routine)) {
        return *injected;
    }
    if (objectAttributes == nullptr || objectAttributes->ObjectName == nullptr || fileHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    LookupOptions options;
    options.caseInsensitive = (objectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
    PVOID root = nullptr;
    // The root needs its reference only while the name is looked up. It is dropped below before
    // the lookup status is tested, so both outcomes release it.
    if (objectAttributes->RootDirectory != nullptr) {
        NTSTATUS status = ReferenceByHandle(objectAttributes->RootDirectory, mode, &root, nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        options.rootDirectory = root;
    }
    LookupResult found = LookupObjectName(ViewOf(objectAttributes->ObjectName), options);
    if (root != nullptr) {
        DereferenceObject(root);
    }
    if (!NT_SUCCESS(found.status)) {
        return found.status;
    }
    // The type is tested before the cast below: a name may lead to an object that is no device,
    // and that object still carries a reference to give back.
    if (!IsDevice(found.object)) {
        DereferenceObject(found.object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    auto* device = static_cast<PDEVICE_OBJECT>(found.object);
    // Stands as the final grant when the check below is skipped; otherwise AccessCheck receives it
    // to fill in.
    ACCESS_MASK granted = MapGenericFileAccess(desiredAccess);
    // An open of the device itself is checked against the device's security. An open with a path
    // left over is checked only if the device asks for it with FILE_DEVICE_SECURE_OPEN; without
    // that flag the decision is left to the driver's create routine.
    bool checkDevice = found.remainingPath.empty() || (device->Characteristics & FILE_DEVICE_SECURE_OPEN);
    // Kernel-mode opens skip the check unless OBJ_FORCE_ACCESS_CHECK is set, so a Zw* call made on
    // behalf of a user must set that flag to have the user's rights count.
    if ((mode == UserMode || (objectAttributes->Attributes & OBJ_FORCE_ACCESS_CHECK)) && checkDevice) {
        NTSTATUS status = AccessCheck(DeviceStateOf(device).security, ProcessStateOf(PsGetCurrentProcess()).token,
                                      desiredAccess, &granted);
        if (!NT_SUCCESS(status)) {
            DereferenceObject(device);
            return status;
        }
    }
    PFILE_OBJECT file = CreateFileObject(device, found.remainingPath);
    DereferenceObject(device);
    FileStateOf(file).grantedAccess = granted;
    // Execute counts as read and append as write: a grant of FILE_EXECUTE alone sets ReadAccess,
    // and one of FILE_APPEND_DATA alone sets WriteAccess.
    file->ReadAccess = (granted & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
    file->WriteAccess = (granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    file->DeleteAccess = (granted & DELETE) != 0;
    file->SharedRead = (shareAccess & FILE_SHARE_READ) != 0;
    file->SharedWrite = (shareAccess & FILE_SHARE_WRITE) != 0;
    file->SharedDelete = (shareAccess & FILE_SHARE_DELETE) != 0;
    // Either synchronous option gives the file a usable file pointer: Transfer moves
    // CurrentByteOffset only under this flag, and without it refuses a request that names no
    // offset.
    if (createOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) {
        file->Flags |= FO_SYNCHRONOUS_IO;
    }
    if (createOptions & FILE_NO_INTERMEDIATE_BUFFERING) {
        file->Flags |= FO_NO_INTERMEDIATE_BUFFERING;
    }
    if (createOptions & FILE_RANDOM_ACCESS) {
        file->Flags |= FO_RANDOM_ACCESS;
    }

    // Lives on this stack frame while the IRP points to it, which works because the send below
    // waits for a pended create. A driver must not keep the pointer after completing.
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = granted;
    security.FullCreateOptions = createOptions;
    IrpRecord* record = AllocateFileIrp(file, IRP_MJ_CREATE, mode);
    record->statusBlock = ioStatusBlock;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(record->irp);
    stack->Parameters.Create.SecurityContext = &security;
    // The disposition takes the top byte and the options the lower 24 bits. FILE_OPEN (1) with
    // FILE_NON_DIRECTORY_FILE (0x40) gives 0x01000040.
    stack->Parameters.Create.Options = (createDisposition << 24) | (createOptions & 0x00FFFFFF);
    stack->Parameters.Create.ShareAccess = static_cast<USHORT>(shareAccess);
    stack->Parameters.Create.FileAttributes = static_cast<USHORT>(fileAttributes);
    NTSTATUS status = SendIrp(file->DeviceObject, record, true);
    if (!NT_SUCCESS(status)) {
        DereferenceObject(file);
        return status;
    }
    // Set only after the driver accepted the create, and before the handle is made, so that if
    // CreateHandle fails the file is still dropped as one the driver has opened.
    FileStateOf(file).opened = true;
    status = CreateHandle(file, granted, objectAttributes->Attributes, mode, fileHandle);
    // This routine's own reference goes whether or not the handle was made.
    DereferenceObject(file);
    return status;
}

} // namespace

// Opens the image for read and execute while sharing only reads, and leaves the handle open on
// purpose: the open file is the hold. The handle value is not kept, so nothing here can end the
// hold early.
void HoldProcessImage(const std::u16string& imageFileName)
{
    UNICODE_STRING name;
    // Borrows the string's storage without a copy, so imageFileName must outlive the call. Lengths
    // are in bytes: a name of 10 characters gives 20, terminator not counted.
    name.Buffer = const_cast<PWCH>(imageFileName.c_str());
    name.Length = static_cast<USHORT>(imageFileName.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, &name, 0, nullptr, nullptr};
    IO_STATUS_BLOCK statusBlock{};
    HANDLE handle = nullptr;
    // A process whose image is not on any volume holds nothing.
    CreateFile("image section", &handle, FILE_READ_DATA | FILE_EXECUTE, &attributes, &statusBlock, 0, FILE_SHARE_READ,
               FILE_OPEN, FILE_NON_DIRECTORY_FILE, KernelMode);
}

namespace {

// Turns a handle into a referenced file object. On success the caller owns one reference and must
// drop it; on failure none is left and *file is not written.
NTSTATUS ReferenceFile(HANDLE handle, KPROCESSOR_MODE mode, ACCESS_MASK needed, PFILE_OBJECT* file)
{
    PVOID object = nullptr;
    HandleEntry entry;
    NTSTATUS status = ReferenceByHandle(handle, mode, &object, &entry);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!IsFileObject(object)) {
        DereferenceObject(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // All needed bits must have been granted when the handle was opened: a read-only handle fails
    // a request that needs both read and write. Kernel-mode callers skip this, and a needed mask
    // of 0 passes for any file handle.
    if (mode == UserMode && (entry.grantedAccess & needed) != needed) {
        DereferenceObject(object);
        return STATUS_ACCESS_DENIED;
    }
    *file = static_cast<PFILE_OBJECT>(object);
    return STATUS_SUCCESS;
}

// Reads the access a control code demands from its bits 14 and 15. For 0x226000, shifting by 14
// and masking with 3 gives 1, FILE_READ_ACCESS, so the handle needs FILE_READ_DATA. A field of 0
// demands nothing.
ACCESS_MASK AccessForControlCode(ULONG code)
{
    ULONG access = (code >> 14) & 3;
    return ((access & FILE_READ_ACCESS) ? FILE_READ_DATA : 0) | ((access & FILE_WRITE_ACCESS) ? FILE_WRITE_DATA : 0);
}

// Sends a device or file system control request, with one system buffer serving as both input and
// output. The copy back to the caller happens in IofCompleteRequest, driven by the fields set on
// the record here.
NTSTATUS ControlFile(const char* routine, UCHAR major, HANDLE fileHandle, PKEVENT userEvent,
                     PIO_STATUS_BLOCK ioStatusBlock, ULONG code, PVOID inputBuffer, ULONG inputLength,
                     PVOID outputBuffer, ULONG outputLength, KPROCESSOR_MODE mode)
{
    if (auto injected = InjectedFailure(routine)) {
        return *injected;
    }
    // The transfer method is the low two bits of the code. It is tested before the handle, so an
    // unsupported code is reported even when the handle is bad.
    if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED) {
        Violation(std::string(routine) + ": only METHOD_BUFFERED control codes are supported by this platform");
        return STATUS_NOT_SUPPORTED;
    }
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = ReferenceFile(fileHandle, mode, AccessForControlCode(code), &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    IrpRecord* record = AllocateFileIrp(file, major, mode);
    DereferenceObject(file);
    record->statusBlock = ioStatusBlock;
    record->event = userEvent;
    // Sized for the larger direction. With 16 bytes in and 64 out, the first 16 hold the input and
    // the other 48 the pattern; a driver that writes 20 bytes but reports 64 hands back 44 visible
    // pattern bytes.
    record->systemBuffer.assign(std::max(inputLength, outputLength), UnwrittenOutputPattern);
    if (inputLength != 0) {
        std::memcpy(record->systemBuffer.data(), inputBuffer, inputLength);
    }
    record->bufferedOutput = true;
    // A driver that reports more bytes than outputLength is named in a violation, unless
    // outputLength is 0; the copy is cut to outputLength either way.
    record->checkInformationLength = true;
    record->outputLength = outputLength;
    record->copyBackTo = outputBuffer;
    PIRP irp = record->irp;
    // The IRP points straight into the vector, so the vector must not be resized until the request
    // completes. With no input and no output the driver sees a null buffer.
    irp->AssociatedIrp.SystemBuffer = record->systemBuffer.empty() ? nullptr : record->systemBuffer.data();
    irp->UserBuffer = outputBuffer;
    // The parameters go into the next stack location, because SendIrp steps down to it before
    // calling the driver.
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    return SendIrp(file->DeviceObject, record, true);
}

// Carries out reads and writes: settles the offset, presents the buffer the way the device's flags
// ask, sends the IRP and then moves the file pointer.
NTSTATUS Transfer(const char* routine, UCHAR major, HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                  ULONG length, PLARGE_INTEGER byteOffset, PULONG key, KPROCESSOR_MODE mode)
{
    if (auto injected = InjectedFailure(routine)) {
        return *injected;
    }
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = ReferenceFile(fileHandle, mode, major == IRP_MJ_READ ? FILE_READ_DATA : FILE_WRITE_DATA, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LARGE_INTEGER offset = file->CurrentByteOffset;
    // The file pointer is meant by a null offset or by the special value with HighPart -1. Only a
    // synchronous file has a pointer to use, so other files must give an explicit offset.
    bool usePointer = byteOffset == nullptr ||
                      (byteOffset->HighPart == -1 && byteOffset->LowPart == FILE_USE_FILE_POINTER_POSITION);
    if (!usePointer) {
        offset = *byteOffset;
    } else if (!(file->Flags & FO_SYNCHRONOUS_IO)) {
        DereferenceObject(file);
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICE_OBJECT device = file->DeviceObject;
    IrpRecord* record = AllocateFileIrp(file, major, mode);
    record->statusBlock = ioStatusBlock;
    PIRP irp = record->irp;
    irp->UserBuffer = buffer;
    // Direct I/O describes the caller's own memory by an MDL held in the record. A zero length
    // gets no MDL. A device with neither flag receives only UserBuffer.
    if ((device->Flags & DO_DIRECT_IO) && length != 0) {
        DescribeLockedBuffer(&record->requestMdl, buffer, length);
        irp->MdlAddress = &record->requestMdl;
    } else if (device->Flags & DO_BUFFERED_IO) {
        record->systemBuffer.assign(length, UnwrittenOutputPattern);
        // A write fills the system buffer from the caller before sending. A read leaves the
        // pattern there and asks for a copy back; as checkInformationLength stays false, an
        // overlong count is cut to length without a report.
        if (major == IRP_MJ_WRITE && length != 0) {
            std::memcpy(record->systemBuffer.data(), buffer, length);
        } else {
            record->bufferedOutput = true;
            record->outputLength = length;
            record->copyBackTo = buffer;
        }
        irp->AssociatedIrp.SystemBuffer = record->systemBuffer.data();
    }
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    // Serves writes too, since the Read and Write parameters of a stack location share one layout.
    stack->Parameters.Read.Length = length;
    stack->Parameters.Read.Key = key != nullptr ? *key : 0;
    stack->Parameters.Read.ByteOffset = offset;
    // Stands in when the caller passes no status block, as the byte count is still needed to move
    // the file pointer. It cannot be written after return: SendIrp waits for a pended request and
    // clears the record's pointer if the driver never completed it.
    IO_STATUS_BLOCK local{};
    if (ioStatusBlock == nullptr) {
        record->statusBlock = &local;
    }
    status = SendIrp(device, record, true);
    // The result is read from the status block, not from the record, which SendIrp has released
    // and which may already be back on the free list.
    PIO_STATUS_BLOCK outcome = ioStatusBlock != nullptr ? ioStatusBlock : &local;
    // The pointer moves to the end of what was transferred, even after an explicit offset: 512
    // bytes at 4096 leave it at 4608. A failed request leaves it alone.
    if (NT_SUCCESS(status) && (file->Flags & FO_SYNCHRONOUS_IO)) {
        file->CurrentByteOffset.QuadPart = offset.QuadPart + static_cast<LONGLONG>(outcome->Information);
    }
    DereferenceObject(file);
    return status;
}

// Sends a request that has no buffer and no parameters of its own. It needs no particular access,
// so any file handle will do.
NTSTATUS SimpleFileRequest(const char* routine, UCHAR major, HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock,
                           KPROCESSOR_MODE mode)
{
    if (auto injected = InjectedFailure(routine)) {
        return *injected;
    }
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = ReferenceFile(fileHandle, mode, 0, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    IrpRecord* record = AllocateFileIrp(file, major, mode);
    record->statusBlock = ioStatusBlock;
    status = SendIrp(file->DeviceObject, record, true);
    DereferenceObject(file);
    return status;
}

// Queries file information through a buffer of exactly the caller's length. Only the bytes the
// driver reports are copied back: with a length of 24 and Information of 8, the caller's last 16
// bytes stay as they were. No particular access is demanded of the handle.
NTSTATUS QueryInformation(const char* routine, HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID information,
                          ULONG length, FILE_INFORMATION_CLASS informationClass, KPROCESSOR_MODE mode)
{
    if (auto injected = InjectedFailure(routine)) {
        return *injected;
    }
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = ReferenceFile(fileHandle, mode, 0, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    IrpRecord* record = AllocateFileIrp(file, IRP_MJ_QUERY_INFORMATION, mode);
    record->statusBlock = ioStatusBlock;
    record->systemBuffer.assign(length, UnwrittenOutputPattern);
    record->bufferedOutput = true;
    record->checkInformationLength = true;
    record->outputLength = length;
    record->copyBackTo = information;
    record->irp->AssociatedIrp.SystemBuffer = record->systemBuffer.data();
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(record->irp);
    stack->Parameters.QueryFile.Length = length;
    stack->Parameters.QueryFile.FileInformationClass = informationClass;
    status = SendIrp(file->DeviceObject, record, true);
    DereferenceObject(file);
    return status;
}

// Returns null whatever it is given, so no request from these services signals a user event. A
// non-null handle is reported, but the call still goes ahead.
PKEVENT EventOfHandle(HANDLE event)
{
    if (event != nullptr) {
        Violation("waiting on user event handles is not supported by this platform; the call is synchronous");
    }
    return nullptr;
}

} // namespace
} // namespace nt

using namespace nt;

// The Nt* entries pass UserMode, which turns on the access checks in CreateFile and ReferenceFile;
// their Zw* twins pass KernelMode and differ only in that and in the routine name. The unnamed
// parameters do not reach the IRP.
NTSTATUS NtCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG fileAttributes, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID, ULONG)
{
    return CreateFile("NtCreateFile", fileHandle, desiredAccess, objectAttributes, ioStatusBlock, fileAttributes,
                      shareAccess, createDisposition, createOptions, UserMode);
}

// Opening is creating with the disposition fixed to FILE_OPEN and no file attributes.
NTSTATUS NtOpenFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                    PIO_STATUS_BLOCK ioStatusBlock, ULONG shareAccess, ULONG openOptions)
{
    return CreateFile("NtOpenFile", fileHandle, desiredAccess, objectAttributes, ioStatusBlock, 0, shareAccess,
                      FILE_OPEN, openOptions, UserMode);
}

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG fileAttributes, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID, ULONG)
{
    return CreateFile("ZwCreateFile", fileHandle, desiredAccess, objectAttributes, ioStatusBlock, fileAttributes,
                      shareAccess, createDisposition, createOptions, KernelMode);
}

NTSTATUS NtDeviceIoControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                               ULONG ioControlCode, PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                               ULONG outputBufferLength)
{
    // EventOfHandle runs while the arguments are evaluated, so its report comes even if
    // ControlFile then returns an injected failure.
    return ControlFile("NtDeviceIoControlFile", IRP_MJ_DEVICE_CONTROL, fileHandle, EventOfHandle(event), ioStatusBlock,
                       ioControlCode, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength, UserMode);
}

NTSTATUS ZwDeviceIoControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                               ULONG ioControlCode, PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                               ULONG outputBufferLength)
{
    return ControlFile("ZwDeviceIoControlFile", IRP_MJ_DEVICE_CONTROL, fileHandle, EventOfHandle(event), ioStatusBlock,
                       ioControlCode, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength, KernelMode);
}

// Differs from the device control call only in the major function, which selects the driver's
// dispatch routine.
NTSTATUS NtFsControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                         ULONG fsControlCode, PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                         ULONG outputBufferLength)
{
    return ControlFile("NtFsControlFile", IRP_MJ_FILE_SYSTEM_CONTROL, fileHandle, EventOfHandle(event), ioStatusBlock,
                       fsControlCode, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength, UserMode);
}

NTSTATUS ZwFsControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                         ULONG fsControlCode, PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                         ULONG outputBufferLength)
{
    return ControlFile("ZwFsControlFile", IRP_MJ_FILE_SYSTEM_CONTROL, fileHandle, EventOfHandle(event), ioStatusBlock,
                       fsControlCode, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength, KernelMode);
}

NTSTATUS NtReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                    PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key)
{
    // Called for its report alone: Transfer takes no event, so the result is dropped.
    EventOfHandle(event);
    return Transfer("NtReadFile", IRP_MJ_READ, fileHandle, ioStatusBlock, buffer, length, byteOffset, key, UserMode);
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                    PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key)
{
    EventOfHandle(event);
    return Transfer("ZwReadFile", IRP_MJ_READ, fileHandle, ioStatusBlock, buffer, length, byteOffset, key, KernelMode);
}

NTSTATUS NtWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                     PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key)
{
    EventOfHandle(event);
    return Transfer("NtWriteFile", IRP_MJ_WRITE, fileHandle, ioStatusBlock, buffer, length, byteOffset, key, UserMode);
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                     PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key)
{
    EventOfHandle(event);
    return Transfer("ZwWriteFile", IRP_MJ_WRITE, fileHandle, ioStatusBlock, buffer, length, byteOffset, key,
                    KernelMode);
}

NTSTATUS NtFlushBuffersFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock)
{
    return SimpleFileRequest("NtFlushBuffersFile", IRP_MJ_FLUSH_BUFFERS, fileHandle, ioStatusBlock, UserMode);
}

NTSTATUS ZwFlushBuffersFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock)
{
    return SimpleFileRequest("ZwFlushBuffersFile", IRP_MJ_FLUSH_BUFFERS, fileHandle, ioStatusBlock, KernelMode);
}

NTSTATUS NtQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                                FILE_INFORMATION_CLASS fileInformationClass)
{
    return QueryInformation("NtQueryInformationFile", fileHandle, ioStatusBlock, fileInformation, length,
                            fileInformationClass, UserMode);
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                                FILE_INFORMATION_CLASS fileInformationClass)
{
    return QueryInformation("ZwQueryInformationFile", fileHandle, ioStatusBlock, fileInformation, length,
                            fileInformationClass, KernelMode);
}

// Makes no InjectedFailure check of its own, unlike the other services here.
NTSTATUS NtClose(HANDLE handle)
{
    return CloseHandle(handle, UserMode);
}

// The control requests of a disk device: the driver's own, which need an
// admitted caller and go to the worker, and the storage queries, answered
// at once from the slot's state.
#include "driver/admission/caller_admission.h"
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_device.h"
#include "driver/disk/mount_key.h"
#include "driver/disk/slot_control.h"
#include "korvane_interface.h"

namespace {

constexpr ULONG BytesPerSector = 512;
constexpr ULONG SectorsPerTrack = 32;
constexpr ULONG TracksPerCylinder = 2;
// 512 * 32 * 2 = 32768 bytes; widened first so that dividing a disk size by it stays in 64 bits.
constexpr ULONGLONG BytesPerCylinder = ULONGLONG(BytesPerSector) * SectorsPerTrack * TracksPerCylinder;
constexpr UCHAR DataTrackControl = 4;

// One answer: the output it needs, the status when the output is shorter,
// and how it fills the output.
class Answer {
public:
    Answer(PIRP request) : request_(request), stack_(IoGetCurrentIrpStackLocation(request)) {}

    ULONG InputLength() const { return stack_->Parameters.DeviceIoControl.InputBufferLength; }
    ULONG OutputLength() const { return stack_->Parameters.DeviceIoControl.OutputBufferLength; }
    // Input and output share this one system buffer, so a request's input has to be read before
    // Output() zeroes it.
    PUCHAR Buffer() const { return static_cast<PUCHAR>(request_->AssociatedIrp.SystemBuffer); }

    // A zeroed record of `size` bytes when the output holds it.
    template <class Record>
    Record* Output(NTSTATUS* status, NTSTATUS tooShort)
    {
        // The whole record must fit. A shorter output gets no partial data, just the null pointer
        // and the status chosen by the caller.
        if (OutputLength() < sizeof(Record)) {
            *status = tooShort;
            return nullptr;
        }
        RtlZeroMemory(Buffer(), sizeof(Record));
        // The I/O manager copies this many bytes back to the caller; left at 0, the answer would
        // not arrive.
        request_->IoStatus.Information = sizeof(Record);
        *status = STATUS_SUCCESS;
        return reinterpret_cast<Record*>(Buffer());
    }

    VOID SetInformation(ULONG_PTR information) { request_->IoStatus.Information = information; }

private:
    PIRP request_;
    PIO_STACK_LOCATION stack_;
};

VOID FillGeometry(DISK_GEOMETRY* geometry, ULONGLONG size)
{
    // Whole cylinders only: a 100 MiB disk gives 104857600 / 32768 = 3200, and a remainder below
    // 32 KiB is not counted. The exact size comes from the length query.
    geometry->Cylinders.QuadPart = static_cast<LONGLONG>(size / BytesPerCylinder);
    geometry->MediaType = FixedMedia;
    geometry->TracksPerCylinder = TracksPerCylinder;
    geometry->SectorsPerTrack = SectorsPerTrack;
    geometry->BytesPerSector = BytesPerSector;
}

} // namespace

// Routes by control code: the probe is answered at once, mount, unmount and media check go to the
// worker after admission, and the rest are treated as storage queries.
NTSTATUS DiskDevice::OnDeviceControl(PIRP& request)
{
    ULONG code = IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.IoControlCode;
    switch (code) {
    case IOCTL_SHARE_PROBE:
        return CompleteRequest(request, STATUS_SUCCESS, 0);
    case IOCTL_SHARE_MOUNT:
    case IOCTL_SHARE_UNMOUNT:
    case IOCTL_SHARE_CHECK_MEDIA:
        // Checked here and not on the worker, where the current process would no longer be the
        // requester's.
        if (!Globals.Admission->AdmitCaller(IoGetCurrentProcess())) {
            if (code == IOCTL_SHARE_MOUNT) {
                // A refused mount does not reach the worker, so its key is dealt with here. This
                // must precede completion, after which the request and its buffer may not be
                // touched.
                ForgetMountKey(request->AssociatedIrp.SystemBuffer,
                               IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.InputBufferLength);
            }
            return CompleteRequest(request, STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER, 0);
        }
        return QueueRequest(request);
    default:
        return AnswerStorageRequest(request);
    }
}

NTSTATUS DiskDevice::OnInternalDeviceControl(PIRP& request)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_SHARE_UNMOUNT_SERIAL) {
        return DefaultHandler(request);
    }
    // Sent by the control device for a mount it bound, on whatever thread
    // closes the handle: no admission, but never from user mode.
    if (request->RequestorMode != KernelMode || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG64)) {
        // The serial is a ULONG64, so 7 bytes of input are refused and 8 are enough.
        return CompleteRequest(request, STATUS_INVALID_PARAMETER, 0);
    }
    // The mount serial belongs to the worker thread, so the request is queued and not judged here.
    return QueueRequest(request);
}

// Answers from the slot's state without involving the worker. The cases set just a status and the
// output; completion happens once, at the end, so a case must not complete the request itself.
NTSTATUS DiskDevice::AnswerStorageRequest(PIRP request)
{
    request->IoStatus.Information = 0;
    // Tested before the size or other mount values are read, as those are valid once the mounted
    // flag is seen set. It also means that an unknown code gets STATUS_NO_MEDIA_IN_DEVICE while
    // nothing is mounted.
    if (!IsMounted()) {
        return CompleteRequest(request, STATUS_NO_MEDIA_IN_DEVICE, 0);
    }
    Answer answer(request);
    ULONGLONG size = GetDiskSize();
    NTSTATUS status = STATUS_SUCCESS;
    switch (IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_CDROM_READ_TOC:
        // The caller must offer room for the full 804-byte table, although one track entry is
        // filled.
        if (auto* toc = answer.Output<CDROM_TOC>(&status, STATUS_BUFFER_TOO_SMALL)) {
            toc->FirstTrack = 1;
            toc->LastTrack = 1;
            toc->TrackData[0].Control = DataTrackControl;
        }
        break;
    case IOCTL_CDROM_GET_LAST_SESSION:
        if (auto* session = answer.Output<CDROM_TOC_SESSION_DATA>(&status, STATUS_BUFFER_TOO_SMALL)) {
            session->FirstCompleteSession = 1;
            session->LastCompleteSession = 1;
            session->TrackData[0].Control = DataTrackControl;
        }
        break;
    case IOCTL_CDROM_GET_DRIVE_GEOMETRY:
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        if (auto* geometry = answer.Output<DISK_GEOMETRY>(&status, STATUS_BUFFER_TOO_SMALL)) {
            FillGeometry(geometry, size);
        }
        break;
    case IOCTL_DISK_VERIFY:
        if (answer.InputLength() < sizeof(VERIFY_INFORMATION)) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            ULONG length = reinterpret_cast<const VERIFY_INFORMATION*>(answer.Buffer())->Length;
            // With an output buffer, the information counts bytes copied back
            // to it, so it must stay within that buffer.
            if (answer.OutputLength() != 0 && length > answer.OutputLength()) {
                // A Length of 4096 with a 512-byte output reports 512; with no output buffer it
                // reports the full 4096, since nothing is copied back.
                length = answer.OutputLength();
            }
            answer.SetInformation(length);
        }
        break;
    case IOCTL_DISK_IS_WRITABLE:
        // The status is the answer; no data is returned.
        status = IsReadOnly() ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS;
        break;
    case IOCTL_DISK_GET_PARTITION_INFO_EX:
        if (auto* partition = answer.Output<PARTITION_INFORMATION_EX>(&status, STATUS_BUFFER_TOO_SMALL)) {
            // The starting offset keeps the zero from Output(), so the partition begins at disk
            // byte 0 and spans the whole size.
            partition->PartitionStyle = PARTITION_STYLE_MBR;
            partition->PartitionLength.QuadPart = static_cast<LONGLONG>(size);
            partition->Mbr.HiddenSectors = 1;
        }
        break;
    case IOCTL_DISK_IS_CLUSTERED:
        // The zeroed byte already reads FALSE, not clustered, so the returned pointer is not
        // needed.
        answer.Output<BOOLEAN>(&status, STATUS_BUFFER_TOO_SMALL);
        break;
    case IOCTL_DISK_GET_PARTITION_INFO:
        if (auto* partition = answer.Output<PARTITION_INFORMATION>(&status, STATUS_BUFFER_TOO_SMALL)) {
            partition->PartitionLength.QuadPart = static_cast<LONGLONG>(size);
            partition->HiddenSectors = 1;
        }
        break;
    case IOCTL_DISK_GET_LENGTH_INFO:
        if (auto* length = answer.Output<GET_LENGTH_INFORMATION>(&status, STATUS_BUFFER_TOO_SMALL)) {
            length->Length.QuadPart = static_cast<LONGLONG>(size);
        }
        break;
    case IOCTL_DISK_CHECK_VERIFY:
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_STORAGE_CHECK_VERIFY2:
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_STORAGE_MEDIA_REMOVAL:
        // Getting past the mounted test is all these need, so they succeed without data.
        break;
    case IOCTL_DISK_SET_PARTITION_INFO:
        // Write protection is tested first: a read-only disk reports it even when the input is
        // empty.
        if (IsReadOnly()) {
            status = STATUS_MEDIA_WRITE_PROTECTED;
        } else if (answer.InputLength() == 0) {
            status = STATUS_INVALID_PARAMETER;
        }
        break;
    case IOCTL_STORAGE_GET_HOTPLUG_INFO:
        if (auto* hotplug = answer.Output<STORAGE_HOTPLUG_INFO>(&status, STATUS_BUFFER_TOO_SMALL)) {
            // The flags after Size stay zero, describing media that is neither removable nor
            // hot-pluggable.
            hotplug->Size = sizeof(STORAGE_HOTPLUG_INFO);
        }
        break;
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        if (auto* number = answer.Output<STORAGE_DEVICE_NUMBER>(&status, STATUS_BUFFER_TOO_SMALL)) {
            number->DeviceType = FILE_DEVICE_DISK;
            // The number is signed in the slot; -1 would appear to the caller as 0xFFFFFFFF.
            number->DeviceNumber = static_cast<ULONG>(GetPhysicalDriveNumber());
            number->PartitionNumber = 0xFFFFFFFF;
        }
        break;
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME:
        // Sets the information field itself and leaves completion to the end of this method.
        status = AnswerDeviceName(request);
        break;
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
        // Unlike the other records, a short output gets STATUS_INVALID_PARAMETER here. The single
        // extent starts at offset 0 and covers the whole disk.
        if (auto* extents = answer.Output<VOLUME_DISK_EXTENTS>(&status, STATUS_INVALID_PARAMETER)) {
            extents->NumberOfDiskExtents = 1;
            extents->Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(size);
        }
        break;
    case IOCTL_VOLUME_GET_GPT_ATTRIBUTES:
        answer.Output<VOLUME_GET_GPT_ATTRIBUTES_INFORMATION>(&status, STATUS_BUFFER_TOO_SMALL);
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    // STATUS_BUFFER_OVERFLOW fails NT_SUCCESS but is a warning, and its data is still copied back.
    // Clearing the count for it would lose the name length a caller needs for its second try.
    if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
        request->IoStatus.Information = 0;
    }
    // The status must be stored before completion, because the request may be gone afterwards; the
    // return value therefore comes from the local variable.
    request->IoStatus.Status = status;
    IoCompleteRequest(request, IO_NO_INCREMENT);
    return status;
}

// Supports the usual two calls: a small output learns the name's length, and a second call with
// enough room gets the name. The caller completes the request.
NTSTATUS DiskDevice::AnswerDeviceName(PIRP request)
{
    ULONG outputLength = IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.OutputBufferLength;
    if (outputLength < sizeof(MOUNTDEV_NAME)) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING name = GetDeviceName();
    if (name == nullptr) {
        return STATUS_UNEXPECTED_IO_ERROR;
    }
    auto* answer = static_cast<MOUNTDEV_NAME*>(request->AssociatedIrp.SystemBuffer);
    answer->NameLength = name->Length;
    // Lengths are in bytes. A name of 20 characters has NameLength 40 and needs 42 bytes of
    // output; the name is copied without a terminator.
    if (outputLength >= static_cast<ULONG>(name->Length) + sizeof(USHORT)) {
        RtlCopyMemory(answer->Name, name->Buffer, name->Length);
        request->IoStatus.Information = name->Length + sizeof(USHORT);
        return STATUS_SUCCESS;
    }
    // In that example, an output of 4 to 41 bytes ends here: the caller reads 40 from NameLength
    // and can retry with 42.
    request->IoStatus.Information = sizeof(MOUNTDEV_NAME);
    return STATUS_BUFFER_OVERFLOW;
}

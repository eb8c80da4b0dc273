// The storage queries a disk answers at once from the slot's state, one
// routine per query (queries that share an answer share its routine),
// found by control code in one table and completed in one place.
#include "driver/disk/disk_device.h"

namespace {

constexpr ULONG BytesPerSector = 512;
constexpr ULONG SectorsPerTrack = 32;
constexpr ULONG TracksPerCylinder = 2;
constexpr ULONGLONG BytesPerCylinder = ULONGLONG(BytesPerSector) * SectorsPerTrack * TracksPerCylinder;
constexpr UCHAR DataTrackControl = 4;

// The request being answered and the disk it asks about.
class StorageQuery {
public:
    StorageQuery(DiskDevice& disk, PIRP request)
        : disk_(disk), request_(request), stack_(IoGetCurrentIrpStackLocation(request))
    {
    }

    DiskDevice& Disk() const { return disk_; }
    LONGLONG DiskSize() const { return static_cast<LONGLONG>(disk_.GetDiskSize()); }
    ULONG InputLength() const { return stack_->Parameters.DeviceIoControl.InputBufferLength; }
    ULONG OutputLength() const { return stack_->Parameters.DeviceIoControl.OutputBufferLength; }
    PUCHAR Buffer() const { return static_cast<PUCHAR>(request_->AssociatedIrp.SystemBuffer); }

    // The output as a zeroed record, counted in the information; null when
    // the output cannot hold it.
    template <class Record>
    Record* Output()
    {
        if (OutputLength() < sizeof(Record)) {
            return nullptr;
        }
        RtlZeroMemory(Buffer(), sizeof(Record));
        request_->IoStatus.Information = sizeof(Record);
        return reinterpret_cast<Record*>(Buffer());
    }

    VOID SetInformation(ULONG_PTR information) { request_->IoStatus.Information = information; }

private:
    DiskDevice& disk_;
    PIRP request_;
    PIO_STACK_LOCATION stack_;
};

NTSTATUS AnswerTableOfContents(StorageQuery& query)
{
    auto* toc = query.Output<CDROM_TOC>();
    if (toc == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    toc->FirstTrack = 1;
    toc->LastTrack = 1;
    toc->TrackData[0].Control = DataTrackControl;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerLastSession(StorageQuery& query)
{
    auto* session = query.Output<CDROM_TOC_SESSION_DATA>();
    if (session == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    session->FirstCompleteSession = 1;
    session->LastCompleteSession = 1;
    session->TrackData[0].Control = DataTrackControl;
    return STATUS_SUCCESS;
}

// The same fixed-media geometry for the disk and the CD-ROM query.
NTSTATUS AnswerGeometry(StorageQuery& query)
{
    auto* geometry = query.Output<DISK_GEOMETRY>();
    if (geometry == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    geometry->Cylinders.QuadPart = static_cast<LONGLONG>(query.Disk().GetDiskSize() / BytesPerCylinder);
    geometry->MediaType = FixedMedia;
    geometry->TracksPerCylinder = TracksPerCylinder;
    geometry->SectorsPerTrack = SectorsPerTrack;
    geometry->BytesPerSector = BytesPerSector;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerVerify(StorageQuery& query)
{
    if (query.InputLength() < sizeof(VERIFY_INFORMATION)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG length = reinterpret_cast<const VERIFY_INFORMATION*>(query.Buffer())->Length;
    // With an output buffer, the information counts bytes copied back to
    // it, so it must stay within that buffer.
    if (query.OutputLength() != 0 && length > query.OutputLength()) {
        length = query.OutputLength();
    }
    query.SetInformation(length);
    return STATUS_SUCCESS;
}

NTSTATUS AnswerIsWritable(StorageQuery& query)
{
    return query.Disk().IsReadOnly() ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS;
}

NTSTATUS AnswerPartitionInfoEx(StorageQuery& query)
{
    auto* partition = query.Output<PARTITION_INFORMATION_EX>();
    if (partition == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    partition->PartitionStyle = PARTITION_STYLE_MBR;
    partition->PartitionLength.QuadPart = query.DiskSize();
    partition->Mbr.HiddenSectors = 1;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerIsClustered(StorageQuery& query)
{
    return query.Output<BOOLEAN>() != nullptr ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
}

NTSTATUS AnswerPartitionInfo(StorageQuery& query)
{
    auto* partition = query.Output<PARTITION_INFORMATION>();
    if (partition == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    partition->PartitionLength.QuadPart = query.DiskSize();
    partition->HiddenSectors = 1;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerLength(StorageQuery& query)
{
    auto* length = query.Output<GET_LENGTH_INFORMATION>();
    if (length == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    length->Length.QuadPart = query.DiskSize();
    return STATUS_SUCCESS;
}

// A mounted disk's media is present and never changes or ejects, so the
// media checks and the eject lock succeed with nothing to say.
NTSTATUS AnswerMediaCheck(StorageQuery&)
{
    return STATUS_SUCCESS;
}

// Nothing is written: the one partition spans the disk whatever is asked.
NTSTATUS AnswerSetPartitionInfo(StorageQuery& query)
{
    if (query.Disk().IsReadOnly()) {
        return STATUS_MEDIA_WRITE_PROTECTED;
    }
    return query.InputLength() == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

NTSTATUS AnswerHotplugInfo(StorageQuery& query)
{
    auto* hotplug = query.Output<STORAGE_HOTPLUG_INFO>();
    if (hotplug == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    hotplug->Size = sizeof(STORAGE_HOTPLUG_INFO);
    return STATUS_SUCCESS;
}

NTSTATUS AnswerDeviceNumber(StorageQuery& query)
{
    auto* number = query.Output<STORAGE_DEVICE_NUMBER>();
    if (number == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    number->DeviceType = FILE_DEVICE_DISK;
    number->DeviceNumber = static_cast<ULONG>(query.Disk().GetPhysicalDriveNumber());
    number->PartitionNumber = 0xFFFFFFFF;
    return STATUS_SUCCESS;
}

// The name's length alone, with STATUS_BUFFER_OVERFLOW, when the output
// holds the record but not the whole name.
NTSTATUS AnswerDeviceName(StorageQuery& query)
{
    if (query.OutputLength() < sizeof(MOUNTDEV_NAME)) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING name = query.Disk().GetDeviceName();
    if (name == nullptr) {
        return STATUS_UNEXPECTED_IO_ERROR;
    }
    auto* answer = reinterpret_cast<MOUNTDEV_NAME*>(query.Buffer());
    answer->NameLength = name->Length;
    if (query.OutputLength() >= static_cast<ULONG>(name->Length) + sizeof(USHORT)) {
        RtlCopyMemory(answer->Name, name->Buffer, name->Length);
        query.SetInformation(name->Length + sizeof(USHORT));
        return STATUS_SUCCESS;
    }
    query.SetInformation(sizeof(MOUNTDEV_NAME));
    return STATUS_BUFFER_OVERFLOW;
}

NTSTATUS AnswerDiskExtents(StorageQuery& query)
{
    auto* extents = query.Output<VOLUME_DISK_EXTENTS>();
    if (extents == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    extents->NumberOfDiskExtents = 1;
    extents->Extents[0].ExtentLength.QuadPart = query.DiskSize();
    return STATUS_SUCCESS;
}

NTSTATUS AnswerGptAttributes(StorageQuery& query)
{
    return query.Output<VOLUME_GET_GPT_ATTRIBUTES_INFORMATION>() != nullptr ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
}

struct StorageAnswer {
    ULONG Code;
    NTSTATUS (*Answer)(StorageQuery& query);
};

constexpr StorageAnswer StorageAnswers[] = {
    {IOCTL_CDROM_READ_TOC, AnswerTableOfContents},
    {IOCTL_CDROM_GET_LAST_SESSION, AnswerLastSession},
    {IOCTL_CDROM_GET_DRIVE_GEOMETRY, AnswerGeometry},
    {IOCTL_DISK_GET_DRIVE_GEOMETRY, AnswerGeometry},
    {IOCTL_DISK_VERIFY, AnswerVerify},
    {IOCTL_DISK_IS_WRITABLE, AnswerIsWritable},
    {IOCTL_DISK_GET_PARTITION_INFO_EX, AnswerPartitionInfoEx},
    {IOCTL_DISK_IS_CLUSTERED, AnswerIsClustered},
    {IOCTL_DISK_GET_PARTITION_INFO, AnswerPartitionInfo},
    {IOCTL_DISK_GET_LENGTH_INFO, AnswerLength},
    {IOCTL_DISK_CHECK_VERIFY, AnswerMediaCheck},
    {IOCTL_DISK_MEDIA_REMOVAL, AnswerMediaCheck},
    {IOCTL_STORAGE_CHECK_VERIFY2, AnswerMediaCheck},
    {IOCTL_STORAGE_CHECK_VERIFY, AnswerMediaCheck},
    {IOCTL_STORAGE_MEDIA_REMOVAL, AnswerMediaCheck},
    {IOCTL_DISK_SET_PARTITION_INFO, AnswerSetPartitionInfo},
    {IOCTL_STORAGE_GET_HOTPLUG_INFO, AnswerHotplugInfo},
    {IOCTL_STORAGE_GET_DEVICE_NUMBER, AnswerDeviceNumber},
    {IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, AnswerDeviceName},
    {IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, AnswerDiskExtents},
    {IOCTL_VOLUME_GET_GPT_ATTRIBUTES, AnswerGptAttributes},
};

NTSTATUS AnswerByCode(StorageQuery& query, ULONG code)
{
    for (const StorageAnswer& answer : StorageAnswers) {
        if (answer.Code == code) {
            return answer.Answer(query);
        }
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace

NTSTATUS DiskDevice::AnswerStorageRequest(PIRP request)
{
    request->IoStatus.Information = 0;
    if (!IsMounted()) {
        return CompleteRequest(request, STATUS_NO_MEDIA_IN_DEVICE, 0);
    }
    StorageQuery query(*this, request);
    NTSTATUS status = AnswerByCode(query,
                                   IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.IoControlCode);
    // A short output for a variable-length answer still carries the count
    // of what it holds.
    if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
        request->IoStatus.Information = 0;
    }
    request->IoStatus.Status = status;
    IoCompleteRequest(request, IO_NO_INCREMENT);
    return status;
}

#include "driver/share/control_device.h"

#include "driver/core/constant_string.h"
#include "driver/core/control_codes.h"
#include "driver/core/device_security.h"
#include "driver/core/driver_context.h"
#include "driver/core/driver_globals.h"
#include "driver/core/pool_buffer.h"
#include "driver/core/synchronous_control.h"
#include "driver/disk/disk_array.h"
#include "driver/disk/mount_request.h"
#include "driver/share/share_handle_record.h"

namespace {

UNICODE_STRING ControlDeviceName()
{
    return ConstantString(NT_TEXT("\\Device\\KorvaneShare\\Control"));
}

UNICODE_STRING ControlLinkName()
{
    return ConstantString(NT_TEXT("\\??\\KorvaneShare"));
}

ShareHandleRecord* RecordOf(PIRP request)
{
    return static_cast<ShareHandleRecord*>(IoGetCurrentIrpStackLocation(request)->FileObject->FsContext);
}

} // namespace

NTSTATUS ControlDevice::CreateControlDevice()
{
    UNICODE_STRING deviceName = ControlDeviceName();
    UNICODE_STRING linkName = ControlLinkName();
    UNICODE_STRING security = DeviceSecurityDescriptor();
    return CreateDevice(Globals.Context->DriverObject, &deviceName, &linkName, FILE_DEVICE_UNKNOWN, 0, FALSE,
                        &security);
}

VOID ControlDevice::DeleteControlDevice()
{
    UNICODE_STRING linkName = ControlLinkName();
    DeleteDevice(&linkName);
}

NTSTATUS ControlDevice::OnCreate(PIRP& request)
{
    return CompleteSuccess(request);
}

NTSTATUS ControlDevice::OnClose(PIRP& request)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
    auto* record = static_cast<ShareHandleRecord*>(file->FsContext);
    if (record != nullptr) {
        if (record->UnmountOnClose) {
            UnmountSlot(record->SlotIndex, record->MountSerial);
        }
        FreePoolBlock(record);
        file->FsContext = nullptr;
    }
    return CompleteSuccess(request);
}

NTSTATUS ControlDevice::OnDeviceControl(PIRP& request)
{
    switch (IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_SHARE_MOUNT:
        return MountFirstFreeSlot(request);
    case IOCTL_SHARE_SET_AUTO_UNMOUNT:
        return SetAutoUnmount(request);
    default:
        return CompleteRequest(request, STATUS_NOT_SUPPORTED, 0);
    }
}

NTSTATUS ControlDevice::SetAutoUnmount(PIRP request)
{
    ShareHandleRecord* record = RecordOf(request);
    if (record == nullptr) {
        return CompleteRequest(request, STATUS_NO_MEDIA_IN_DEVICE, 0);
    }
    if (IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG)) {
        return CompleteRequest(request, STATUS_INVALID_PARAMETER, 0);
    }
    record->UnmountOnClose = static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer)[0] != 0;
    return CompleteRequest(request, STATUS_SUCCESS, 0);
}

NTSTATUS ControlDevice::MountFirstFreeSlot(PIRP request)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    PFILE_OBJECT file = stack->FileObject;
    if (file->FsContext != nullptr) {
        return CompleteRequest(request, STATUS_DEVICE_ALREADY_ATTACHED, 0);
    }
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (inputLength < sizeof(MountRequest)) {
        return CompleteRequest(request, STATUS_INVALID_PARAMETER, 0);
    }
    PVOID buffer = request->AssociatedIrp.SystemBuffer;
    // Read before forwarding: the slot writes its answer over the first bytes.
    BOOLEAN unmountOnClose = static_cast<const MountRequest*>(buffer)->UnmountOnClose;

    DiskArray* disks = Globals.Disks;
    for (ULONG index = 0; index < disks->SlotCount(); ++index) {
        DiskDevice* slot = disks->GetSlot(index);
        PDEVICE_OBJECT device = slot->GetDeviceObject();
        if (slot->IsMounted() || device == nullptr) {
            continue;
        }
        IO_STATUS_BLOCK statusBlock{};
        NTSTATUS status = SendSynchronousControl(device, IOCTL_SHARE_MOUNT, buffer, inputLength, buffer, outputLength,
                                     &statusBlock);
        if (status == STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER) {
            return CompleteRequest(request, status, 0);
        }
        if (!NT_SUCCESS(status)) {
            continue; // this slot failed, or the request could not be built for it
        }
        return BindHandle(request, index, slot->GetMountSerial(), unmountOnClose, statusBlock.Information);
    }
    return CompleteRequest(request, STATUS_UNSUCCESSFUL, 0);
}

NTSTATUS ControlDevice::BindHandle(PIRP request, ULONG slotIndex, ULONG64 mountSerial, BOOLEAN unmountOnClose,
                                   ULONG_PTR information)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
    auto* record = static_cast<ShareHandleRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ShareHandleRecord), DriverPoolTag));
    if (record == nullptr) {
        // A mount the client is never told of must not stay behind.
        UnmountSlot(slotIndex, mountSerial);
        return CompleteRequest(request, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    record->SlotIndex = slotIndex;
    record->UnmountOnClose = unmountOnClose;
    record->MountSerial = mountSerial;
    // Two mounts racing on one handle: only one binds it.
    if (InterlockedCompareExchangePointer(&file->FsContext, record, nullptr) != nullptr) {
        UnmountSlot(slotIndex, mountSerial);
        FreePoolBlock(record);
        return CompleteRequest(request, STATUS_DEVICE_ALREADY_ATTACHED, 0);
    }
    return CompleteRequest(request, STATUS_SUCCESS, information);
}

NTSTATUS ControlDevice::UnmountSlot(ULONG slotIndex, ULONG64 mountSerial)
{
    DiskDevice* slot = Globals.Disks->GetSlot(slotIndex);
    if (slot == nullptr || slot->GetDeviceObject() == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    IO_STATUS_BLOCK statusBlock{};
    return SendSynchronousControl(slot->GetDeviceObject(), IOCTL_SHARE_UNMOUNT, &mountSerial, sizeof mountSerial, nullptr, 0,
                      &statusBlock);
}

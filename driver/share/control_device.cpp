#include "driver/share/control_device.h"

#include "driver/core/device_security.h"
#include "driver/core/driver_context.h"
#include "driver/core/driver_globals.h"
#include "driver/core/pool_buffer.h"
#include "driver/core/synchronous_control.h"
#include "driver/disk/disk_array.h"
#include "driver/disk/mount_key.h"
#include "driver/disk/slot_control.h"
#include "driver/share/share_handle_record.h"
#include "korvane_interface.h"

namespace {

UNICODE_STRING ControlDeviceName()
{
    // The macro expands to a braced initializer whose buffer is the string literal, so the
    // returned structure stays usable after the call and needs no freeing.
    return RTL_CONSTANT_STRING(KORVANE_CONTROL_DEVICE_NAME);
}

UNICODE_STRING ControlLinkName()
{
    return RTL_CONSTANT_STRING(KORVANE_CONTROL_LINK_NAME);
}

// Null until a mount has been bound to the handle.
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
            // The result is ignored because the close succeeds either way. If this handle mounted
            // serial 7 and the slot now holds serial 8, the worker answers
            // STATUS_NO_MEDIA_IN_DEVICE and leaves the disk alone.
            UnmountSlot(record->SlotIndex, record->MountSerial);
        }
        // The record goes even when the disk stays mounted; after that, no handle unmounts this
        // disk by being closed.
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
    // Four bytes are required although only the first is read: 00 01 00 00 turns the unmount off,
    // and a single byte is refused.
    if (IoGetCurrentIrpStackLocation(request)->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG)) {
        return CompleteRequest(request, STATUS_INVALID_PARAMETER, 0);
    }
    record->UnmountOnClose = static_cast<PUCHAR>(request->AssociatedIrp.SystemBuffer)[0] != 0;
    return CompleteRequest(request, STATUS_SUCCESS, 0);
}

NTSTATUS ControlDevice::MountFirstFreeSlot(PIRP request)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = request->AssociatedIrp.SystemBuffer;
    NTSTATUS status = STATUS_DEVICE_ALREADY_ATTACHED;
    BOOLEAN unmountOnClose = FALSE;
    ULONG slotIndex = 0;
    MountAnswer answer{};
    // Read as BindHandle writes it: a mount racing on the same handle may be
    // binding it now.
    if (InterlockedCompareExchangePointer(&stack->FileObject->FsContext, nullptr, nullptr) == nullptr) {
        status = STATUS_INVALID_PARAMETER;
        if (inputLength >= sizeof(MountRequest)) {
            // Read before forwarding: the slot writes its answer over the
            // first bytes.
            unmountOnClose = static_cast<const MountRequest*>(buffer)->UnmountOnClose;
            status = OfferToFreeSlots(buffer, inputLength, &slotIndex, &answer);
        }
    }
    // Whatever came of it, no copy of the key stays in this request's buffer.
    ForgetMountKey(buffer, inputLength);
    if (!NT_SUCCESS(status)) {
        return CompleteRequest(request, status, 0);
    }
    ULONG_PTR information = outputLength >= sizeof answer.SlotIndex ? sizeof answer.SlotIndex : 0;
    return BindHandle(request, slotIndex, answer.MountSerial, unmountOnClose, information);
}

NTSTATUS ControlDevice::OfferToFreeSlots(PVOID buffer, ULONG inputLength, ULONG* slotIndex, MountAnswer* answer)
{
    DiskArray* disks = Globals.Disks;
    for (ULONG index = 0; index < disks->SlotCount(); ++index) {
        DiskDevice* slot = disks->GetSlot(index);
        PDEVICE_OBJECT device = slot->GetDeviceObject();
        // Only a first sieve, as the slot can be mounted before the request reaches its worker. A
        // slot that then fails the request is passed over like any other.
        if (slot->IsMounted() || device == nullptr) {
            continue;
        }
        // The system buffer holds at least a whole mount record, so it has
        // room for the slot's full answer whatever the client's output.
        IO_STATUS_BLOCK statusBlock{};
        NTSTATUS status = SendSynchronousControl(device, IOCTL_SHARE_MOUNT, buffer, inputLength, buffer,
                                                 sizeof(MountAnswer), &statusBlock);
        // This status alone ends the search and reaches the client unchanged. Other failures move
        // on to the next slot: with slot 0 mounted, slot 1 failing and slot 2 accepting, the
        // result is 2.
        if (status == STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER) {
            return status;
        }
        if (!NT_SUCCESS(status)) {
            continue; // this slot failed, or the request could not be built for it
        }
        // The serial comes with the answer: requests queued behind this mount
        // may already have unmounted the slot and mounted it again.
        if (statusBlock.Information >= sizeof *answer) {
            // After a shorter answer the caller's zeroed structure stands, with serial 0.
            RtlCopyMemory(answer, buffer, sizeof *answer);
        }
        *slotIndex = index;
        return STATUS_SUCCESS;
    }
    // Reached when every slot was skipped or failed; the separate failure codes are not kept.
    return STATUS_UNSUCCESSFUL;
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
    // The record is filled before the exchange below publishes it, because from then on other
    // requests on the handle can read it.
    record->SlotIndex = slotIndex;
    record->UnmountOnClose = unmountOnClose;
    record->MountSerial = mountSerial;
    // Two mounts racing on one handle: only one binds it.
    if (InterlockedCompareExchangePointer(&file->FsContext, record, nullptr) != nullptr) {
        // The loser undoes its own mount and frees its own record; the winner's record and disk
        // stay as they are.
        UnmountSlot(slotIndex, mountSerial);
        FreePoolBlock(record);
        return CompleteRequest(request, STATUS_DEVICE_ALREADY_ATTACHED, 0);
    }
    return CompleteRequest(request, STATUS_SUCCESS, information);
}

NTSTATUS ControlDevice::UnmountSlot(ULONG slotIndex, ULONG64 mountSerial)
{
    DiskDevice* slot = Globals.Disks->GetSlot(slotIndex);
    // Covers an index without a slot as well as a slot whose device does not exist.
    if (slot == nullptr || slot->GetDeviceObject() == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    IO_STATUS_BLOCK statusBlock{};
    // The request has to arrive as an internal device control, since the worker recognizes this
    // code only under that major function. There it queues behind earlier requests, and the serial
    // is compared when its turn comes.
    return SendSynchronousControl(slot->GetDeviceObject(), IOCTL_SHARE_UNMOUNT_SERIAL, &mountSerial, sizeof mountSerial,
                                  nullptr, 0, &statusBlock, TRUE);
}

// Starting and stopping a slot, and the queries other code reads it through.
#include "driver/disk/disk_device.h"

#include "driver/core/device_security.h"
#include "driver/core/driver_context.h"
#include "driver/core/driver_globals.h"
#include "driver/core/format_counted_string.h"
#include "korvane_interface.h"

namespace {

constexpr USHORT SlotNameCapacity = 256;

} // namespace

// Everything the worker touches is set before the thread is created, because the thread receives
// `this` and may run at once. On failure the status is returned with the device already deleted if
// it had been created.
NTSTATUS DiskDevice::StartSlot(ULONG slotIndex)
{
    // Mount points aim at the link and the mount manager asks for the
    // device name: a slot missing either is never offered.
    DeviceName.ReserveCountedString(SlotNameCapacity);
    LinkName.ReserveCountedString(SlotNameCapacity);
    if (DeviceName.Get() == nullptr || LinkName.Get() == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    FormatCountedString(DeviceName.Get(), KORVANE_DISK_DEVICE_FORMAT, slotIndex);
    FormatCountedString(LinkName.Get(), KORVANE_DISK_LINK_FORMAT, slotIndex);
    UNICODE_STRING security = DeviceSecurityDescriptor();
    NTSTATUS status = CreateDevice(Globals.Context->DriverObject, DeviceName.Get(), LinkName.Get(), FILE_DEVICE_DISK, 0,
                                   FALSE, &security);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    SlotIndex = static_cast<LONG>(slotIndex);
    // Placeholder until Mount stores the requester's value.
    DeviceObject->AlignmentRequirement = 0;
    // Direct I/O makes the I/O manager pass reads and writes as locked MDLs. BeginTransfer refuses
    // a request without one.
    DeviceObject->Flags |= DO_DIRECT_IO;
    DeviceObject->Characteristics = FILE_REMOVABLE_MEDIA | FILE_CHARACTERISTIC_PNP_DEVICE;

    // StopSlot leaves StopRequested at 1, so a restarted slot would refuse queued requests without
    // this reset.
    WriteUCharRelease(&StopRequested, 0);
    WriteUCharRelease(&Mounted, 0);
    WriteUCharRelease(&ReadOnly, 0);
    WriteUCharRelease(&RamDisk, 0);
    CreateMountPoint = 0;
    KeInitializeSpinLock(&QueueLock);
    InitializeListHead(&RequestQueue);
    // The event resets itself after releasing one wait, and several sets before a wait merge into
    // one. A wake therefore means there is work to look for, not one request.
    KeInitializeEvent(&WorkEvent, SynchronizationEvent, FALSE);

    HANDLE thread = nullptr;
    status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WorkerEntry, this);
    if (!NT_SUCCESS(status)) {
        AbandonStart();
        return status;
    }
    // The object reference outlives the handle and lets StopSlot wait for the thread.
    status = WorkerThread.ReferenceByHandle(thread, THREAD_ALL_ACCESS, KernelMode, nullptr);
    if (!NT_SUCCESS(status)) {
        // The thread runs in this slot: it must have ended before a failed
        // entry can free the root that holds the slot.
        AbandonStart();
        ZwWaitForSingleObject(thread, FALSE, nullptr);
        ZwClose(thread);
        return status;
    }
    ZwClose(thread);
    RegisterShutdown();
    return STATUS_SUCCESS;
}

// Does not wait for the worker: a caller that has created the thread must do so itself.
VOID DiskDevice::AbandonStart()
{
    WriteUCharRelease(&StopRequested, 1);
    KeSetEvent(&WorkEvent, IO_NO_INCREMENT, FALSE);
    DeleteDevice(LinkName.Get());
}

VOID DiskDevice::StopSlot()
{
    // A held worker reference marks a slot that started fully.
    if (!WorkerThread.IsHeld()) {
        return;
    }
    UnregisterShutdown();
    WriteUCharRelease(&Mounted, 0);
    // Set before the event, or the worker could wake, see no stop and sleep again while WaitFor
    // still waits.
    WriteUCharRelease(&StopRequested, 1);
    KeSetEvent(&WorkEvent, IO_NO_INCREMENT, FALSE);
    WorkerThread.WaitFor(-1, FALSE, Executive);
    WorkerThread.ReleaseReference();
    // The worker uses the store and bounce buffer, so they go after it has ended.
    Unmount();
    DrainQueue();
    DeleteDevice(LinkName.Get());
}

VOID DiskDevice::DrainQueue()
{
    // QueueRequest links each IRP through this same list entry, so CONTAINING_RECORD leads back to
    // the request.
    while (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&RequestQueue, &QueueLock)) {
        CompleteRequest(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry), STATUS_NO_MEDIA_IN_DEVICE, 0);
    }
}

// Comes after StopSlot, which still needs LinkName to delete the device.
VOID DiskDevice::ReleaseNames()
{
    MountPointName.Release();
    LinkName.Release();
    DeviceName.Release();
    WorkerThread.ReleaseReference();
}

BOOLEAN DiskDevice::IsMounted()
{
    // Pairs with the release store at the end of Mount: a reader that sees 1 also sees the
    // settings stored before it.
    return ReadUCharAcquire(&Mounted);
}

BOOLEAN DiskDevice::IsReadOnly()
{
    return ReadUCharAcquire(&ReadOnly);
}

LONG DiskDevice::GetPhysicalDriveNumber()
{
    // Holds -1 when the mounted store gave no drive number.
    return ReadLongAcquire(&PhysicalDriveNumber);
}

ULONGLONG DiskDevice::GetDiskSize()
{
    // Unmount leaves the last size in place, so the value alone does not show that a disk is
    // mounted.
    return ReadULong64Acquire(&DiskSize);
}

PUNICODE_STRING DiskDevice::GetDeviceName()
{
    return DeviceName.Get();
}

// The slot's worker thread: all backing-store work of the slot, one request
// at a time, in arrival order.
#include "driver/disk/disk_device.h"
#include "driver/disk/mount_key.h"
#include "driver/disk/slot_control.h"
#include "korvane_interface.h"

namespace {

constexpr KPRIORITY WorkerPriority = 31;
// 120 seconds, relative, in 100-nanosecond units.
constexpr LONGLONG IdleFlushInterval = -1200000000LL;

} // namespace

VOID NTAPI DiskDevice::WorkerEntry(PVOID context)
{
    static_cast<DiskDevice*>(context)->WorkerLoop();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID DiskDevice::WorkerLoop()
{
    KeSetPriorityThread(KeGetCurrentThread(), WorkerPriority);
    for (;;) {
        if (ReadUCharAcquire(&StopRequested)) {
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        PIRP current = nullptr;
        __try {
            LARGE_INTEGER timeout;
            timeout.QuadPart = IdleFlushInterval;
            NTSTATUS wait = KeWaitForSingleObject(&WorkEvent, Executive, KernelMode, FALSE, &timeout);
            if (wait == STATUS_TIMEOUT || ReadUCharAcquire(&FlushRequested)) {
                FlushBacking();
                WriteUCharRelease(&FlushRequested, 0);
            }
            if (ReadUCharAcquire(&StopRequested)) {
                PsTerminateSystemThread(STATUS_SUCCESS);
            }
            while (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&RequestQueue, &QueueLock)) {
                current = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
                ProcessRequest(current);
                current = nullptr;
            }
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            // A mount or unmount cut short leaves the slot unmounted: it must
            // hold nothing of that mount, or a later unmount would act on it.
            if (!ReadUCharAcquire(&Mounted)) {
                MountPointName.Release();
                ReleaseStore();
            }
            // The request being processed is still ours to complete; what
            // is left in the queue must not wait for another signal.
            if (current != nullptr) {
                current->IoStatus.Information = 0;
                current->IoStatus.Status = STATUS_DRIVER_INTERNAL_ERROR;
                IoCompleteRequest(current, IO_DISK_INCREMENT);
            }
            KeSetEvent(&WorkEvent, IO_NO_INCREMENT, FALSE);
        }
    }
}

NTSTATUS DiskDevice::CheckMedia()
{
    if (!ReadUCharAcquire(&Mounted)) {
        return STATUS_NO_MEDIA_IN_DEVICE;
    }
    BOOLEAN empty = FALSE;
    NTSTATUS status = Store->QueryEmpty(&empty);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (empty) {
        Unmount();
        return STATUS_NO_MEDIA_IN_DEVICE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DiskDevice::UnmountSerial(PIRP request)
{
    // Checked here, behind every mount and unmount queued before it, so that
    // a stale request leaves a later mount of the slot alone.
    ULONG64 serial = 0;
    RtlCopyMemory(&serial, request->AssociatedIrp.SystemBuffer, sizeof serial);
    if (!ReadUCharAcquire(&Mounted) || serial != MountSerial) {
        return STATUS_NO_MEDIA_IN_DEVICE;
    }
    Unmount();
    return STATUS_SUCCESS;
}

VOID DiskDevice::ProcessRequest(PIRP request)
{
    request->IoStatus.Information = 0;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    NTSTATUS status = STATUS_DRIVER_INTERNAL_ERROR;
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
        status = ReadSectors(request);
        break;
    case IRP_MJ_WRITE:
        status = WriteSectors(request);
        break;
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_SHUTDOWN:
        status = FlushBacking();
        break;
    case IRP_MJ_DEVICE_CONTROL:
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_SHARE_MOUNT:
            status = Mount(request);
            ForgetMountKey(request->AssociatedIrp.SystemBuffer, stack->Parameters.DeviceIoControl.InputBufferLength);
            break;
        case IOCTL_SHARE_UNMOUNT:
            Unmount();
            status = STATUS_SUCCESS;
            break;
        case IOCTL_SHARE_CHECK_MEDIA:
            status = CheckMedia();
            break;
        }
        break;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_SHARE_UNMOUNT_SERIAL) {
            status = UnmountSerial(request);
        }
        break;
    }
    request->IoStatus.Status = status;
    IoCompleteRequest(request, IO_DISK_INCREMENT);
}

NTSTATUS DiskDevice::FlushBacking()
{
    return Store != nullptr ? Store->Flush() : STATUS_SUCCESS;
}

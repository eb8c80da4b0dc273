// The slot's request handlers on the requester's thread, and the queue that
// hands the rest to the worker.
#include "driver/disk/disk_device.h"

namespace {

ULONG TransferLength(PIRP request)
{
    return IoGetCurrentIrpStackLocation(request)->Parameters.Read.Length;
}

} // namespace

NTSTATUS DiskDevice::OnCreate(PIRP& request)
{
    return CompleteRequest(request, STATUS_SUCCESS, 1);
}

NTSTATUS DiskDevice::OnClose(PIRP& request)
{
    return CompleteSuccess(request);
}

NTSTATUS DiskDevice::OnRead(PIRP& request)
{
    if (!ReadUCharAcquire(&Mounted)) {
        return CompleteRequest(request, STATUS_NO_MEDIA_IN_DEVICE, 0);
    }
    if (TransferLength(request) == 0) {
        return CompleteRequest(request, STATUS_SUCCESS, 0);
    }
    return QueueRequest(request);
}

NTSTATUS DiskDevice::OnWrite(PIRP& request)
{
    if (!ReadUCharAcquire(&Mounted)) {
        return CompleteRequest(request, STATUS_NO_MEDIA_IN_DEVICE, 0);
    }
    if (ReadUCharAcquire(&ReadOnly)) {
        return CompleteRequest(request, STATUS_MEDIA_WRITE_PROTECTED, 0);
    }
    if (TransferLength(request) == 0) {
        return CompleteRequest(request, STATUS_SUCCESS, 0);
    }
    return QueueRequest(request);
}

NTSTATUS DiskDevice::OnFlushBuffers(PIRP& request)
{
    // A writable file-backed disk answers only once its store is flushed,
    // so that the requester's flush means its data is there.
    if (ReadUCharAcquire(&Mounted) && !ReadUCharAcquire(&ReadOnly) && !ReadUCharAcquire(&RamDisk)) {
        return QueueRequest(request);
    }
    WriteUCharRelease(&FlushRequested, 1);
    KeSetEvent(&WorkEvent, IO_NO_INCREMENT, FALSE);
    return CompleteSuccess(request);
}

NTSTATUS DiskDevice::OnShutdown(PIRP& request)
{
    return OnFlushBuffers(request);
}

NTSTATUS DiskDevice::QueueRequest(PIRP request)
{
    if (ReadUCharAcquire(&StopRequested)) {
        return CompleteRequest(request, STATUS_SHUTDOWN_IN_PROGRESS, 0);
    }
    IoMarkIrpPending(request);
    ExInterlockedInsertTailList(&RequestQueue, &request->Tail.Overlay.ListEntry, &QueueLock);
    KeSetEvent(&WorkEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

// The control requests of a disk device: the driver's own, which need an
// admitted caller and go to the worker; the storage queries are answered
// at once (storage_queries.cpp).
#include "driver/admission/caller_admission.h"
#include "driver/core/driver_globals.h"
#include "driver/disk/disk_device.h"
#include "driver/disk/mount_key.h"
#include "driver/disk/slot_control.h"
#include "korvane_interface.h"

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

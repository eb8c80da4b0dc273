/*
 * Sends the request and waits if the target leaves it pending, so the caller's buffers are free
 * again on return. The final status then comes from the status block, since STATUS_PENDING says
 * nothing about the outcome.
 */
#include "driver/core/synchronous_control.h"

NTSTATUS SendSynchronousControl(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                                ULONG outputLength, PIO_STATUS_BLOCK statusBlock, BOOLEAN internal)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, internal, &done,
                                             statusBlock);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        // Non-alertable and in kernel mode: the event lives on this stack and must stay valid
        // until completion signals it.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = statusBlock->Status;
    }
    return status;
}

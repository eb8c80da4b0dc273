/*
 * Builds a buffered device control IRP that is ready to be sent to a driver. The request itself
 * goes into the next stack location, while the IrpRecord holds what completion needs: the event,
 * the status block, the system buffer and the address for the output. Nothing is sent or waited
 * for here.
 */
#include "io/irp_tracker.h"
#include "ps/thread.h"
#include "verifier/verifier_state.h"

using namespace nt;

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock)
{
    if (InjectedFailure("IoBuildDeviceIoControlRequest")) {
        return nullptr;
    }
    if (METHOD_FROM_CTL_CODE(ioControlCode) != METHOD_BUFFERED) {
        Violation("IoBuildDeviceIoControlRequest: only METHOD_BUFFERED codes are supported by this platform");
        return nullptr;
    }
    IrpRecord* record = IrpTracker::Instance().Allocate(deviceObject->StackSize);
    PIRP irp = record->irp;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = CurrentThreadOrNull();
    record->event = event;
    record->statusBlock = ioStatusBlock;
    // The input is copied now: the caller may pass one buffer for both.
    record->systemBuffer.assign(std::max(inputBufferLength, outputBufferLength), 0);
    if (inputBufferLength != 0) {
        std::memcpy(record->systemBuffer.data(), inputBuffer, inputBufferLength);
    }
    record->bufferedOutput = true;
    record->checkInformationLength = true;
    record->outputLength = outputBufferLength;
    record->copyBackTo = outputBuffer;
    // Points into the record's vector, which must not be resized while the IRP is in use. It is
    // null when both lengths are zero.
    irp->AssociatedIrp.SystemBuffer = record->systemBuffer.empty() ? nullptr : record->systemBuffer.data();
    irp->UserBuffer = outputBuffer;
    // The next location, not the current one, is what the called driver will see as its own.
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    return irp;
}

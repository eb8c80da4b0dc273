// Completion of an IRP: its status to the sender, buffered output copied back,
// the sender's event set.
#include "io/irp_tracker.h"
#include "verifier/verifier_state.h"

#include <cstring>
#include <string>

using namespace nt;

VOID IofCompleteRequest(PIRP irp, CCHAR priorityBoost)
{
    RunCallHook("IofCompleteRequest");
    IrpRecord* record = IrpTracker::Instance().Find(irp);
    if (record == nullptr) {
        Violation("IofCompleteRequest on an IRP that is not outstanding (completed twice, or never sent)");
        return;
    }
    if (record->completing.exchange(true)) {
        Violation("IRP completed twice");
        return;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (irp->IoStatus.Status == STATUS_PENDING) {
        Violation("IRP completed with STATUS_PENDING as its status");
    }
    if (stack->CompletionRoutine != nullptr) {
        FatalIrpMisuse("completion routines are not supported by this platform");
    }
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    record->markedPending = irp->PendingReturned;

    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    // A built control request may have been turned into another kind by
    // its sender; only requests that return data have an output buffer.
    UCHAR major = stack->MajorFunction;
    bool returnsData = major == IRP_MJ_DEVICE_CONTROL || major == IRP_MJ_INTERNAL_DEVICE_CONTROL ||
                       major == IRP_MJ_FILE_SYSTEM_CONTROL || major == IRP_MJ_QUERY_INFORMATION || major == IRP_MJ_READ;
    if (record->bufferedOutput && returnsData) {
        if (information > record->outputLength) {
            // Without an output buffer nothing is copied back, whatever the count.
            if (record->checkInformationLength && record->outputLength != 0) {
                Violation("IRP completed with Information " + std::to_string(information) +
                          " larger than its output buffer of " + std::to_string(record->outputLength) + " bytes");
            }
            information = record->outputLength;
        }
        // Errors return no data; success and warnings return Information bytes.
        bool error = (static_cast<ULONG>(status) >> 30) == 3;
        if (!error && record->copyBackTo != nullptr && information != 0) {
            std::memcpy(record->copyBackTo, record->systemBuffer.data(), information);
        }
    }
    record->boost = priorityBoost;
    record->completedStatus = status;
    record->completedInformation = irp->IoStatus.Information;
    if (record->statusBlock != nullptr) {
        record->statusBlock->Status = status;
        record->statusBlock->Information = irp->IoStatus.Information;
    }
    PKEVENT event = record->event;
    // The IRP is gone before its sender's event says so: whoever waits on
    // the event may count on nothing of the request being left.
    IrpTracker::Instance().Complete(record);
    if (event != nullptr) {
        KeSetEvent(event, priorityBoost, FALSE);
    }
}

// Handing an IRP on to the driver of a device.
#include "io/irp_tracker.h"

using namespace nt;

NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    IrpRecord* record = IrpTracker::Instance().Find(irp);
    if (record == nullptr) {
        FatalIrpMisuse("IofCallDriver was given an IRP that the I/O manager did not hand out");
    }
    // The hold of whoever built the IRP goes with the call.
    return SendIrp(deviceObject, record, false);
}

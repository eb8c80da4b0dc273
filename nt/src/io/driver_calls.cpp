// Handing an IRP on to the driver of a device.
#include "io/irp_tracker.h"
#include "ob/object.h"

using namespace nt;

NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    IrpRecord* record = IrpTracker::Instance().Find(irp);
    if (record == nullptr) {
        FatalIrpMisuse("IofCallDriver was given an IRP that the I/O manager did not hand out");
    }
    // The I/O manager's own requests go to devices it holds; a driver's
    // pointer is checked against the live objects.
    if (!IsLiveObject(deviceObject) || KindOf(deviceObject) != &DeviceKind) {
        FatalIrpMisuse("IofCallDriver was given something that is not a device object");
    }
    // The hold of whoever built the IRP goes with the call.
    return SendIrp(deviceObject, record, false);
}

/*
 * Keeps the list of devices to be told of shutdown and sends each its IRP. Every registration
 * holds one reference to its device, dropped when it is unregistered or forgotten. shutdownLock
 * guards the list but is not held across SendIrp.
 */
#include "io/shutdown.h"

#include "io/device_object.h"
#include "io/irp_tracker.h"
#include "ke/kernel_state.h"
#include "ps/thread.h"
#include "verifier/verifier_state.h"

#include <algorithm>

namespace nt {

void NotifyShutdown()
{
    std::vector<PDEVICE_OBJECT> devices;
    {
        // The snapshot takes its own references, so a dispatch routine that unregisters its device
        // can take this lock and the device stays valid until its turn ends.
        std::lock_guard guard(Kernel().shutdownLock);
        devices.assign(Kernel().shutdownDevices.rbegin(), Kernel().shutdownDevices.rend());
        for (PDEVICE_OBJECT device : devices) {
            ReferenceObject(device);
        }
    }
    for (PDEVICE_OBJECT device : devices) {
        IrpRecord* record = IrpTracker::Instance().Allocate(device->StackSize);
        record->irp->RequestorMode = KernelMode;
        record->irp->Tail.Overlay.Thread = CurrentThreadOrNull();
        IoGetNextIrpStackLocation(record->irp)->MajorFunction = IRP_MJ_SHUTDOWN;
        // The wait finishes one device before the next is told; a failure status does not stop the
        // loop.
        SendIrp(device, record, true);
        DereferenceObject(device);
    }
}

void ForgetShutdownRegistrations()
{
    std::lock_guard guard(Kernel().shutdownLock);
    for (PDEVICE_OBJECT device : Kernel().shutdownDevices) {
        DereferenceObject(device);
    }
    Kernel().shutdownDevices.clear();
}

} // namespace nt

using namespace nt;

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT deviceObject)
{
    if (auto injected = InjectedFailure("IoRegisterShutdownNotification")) {
        return *injected;
    }
    std::lock_guard guard(Kernel().shutdownLock);
    ReferenceObject(deviceObject);
    Kernel().shutdownDevices.push_back(deviceObject);
    return STATUS_SUCCESS;
}

VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT deviceObject)
{
    std::lock_guard guard(Kernel().shutdownLock);
    auto& devices = Kernel().shutdownDevices;
    // Removes one registration only: a device registered twice stays listed once, with one
    // reference.
    auto found = std::find(devices.begin(), devices.end(), deviceObject);
    if (found != devices.end()) {
        devices.erase(found);
        DereferenceObject(deviceObject);
    }
}

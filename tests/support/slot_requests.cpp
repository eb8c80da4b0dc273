#include "tests/support/slot_requests.h"

#include "driver/core/driver_globals.h"

namespace test {

NTSTATUS SendControl(PDEVICE_OBJECT device, ULONG code, void* input, ULONG inputLength, void* output,
                     ULONG outputLength, IO_STATUS_BLOCK* statusBlock)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, FALSE, &done,
                                             statusBlock);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = IofCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = statusBlock->Status;
    }
    return status;
}

void PretendAdmitted(nt::Machine& machine, nt::Process& process)
{
    PEPROCESS object = process.Object();
    process.Run([&] {
        ObReferenceObject(object);
        PVOID previous = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Globals.LastAdmittedProcess),
                                                    object);
        if (previous != nullptr) {
            ObDereferenceObject(previous);
        }
    });
    machine.GetVerifier().TolerateReference(object);
}

} // namespace test

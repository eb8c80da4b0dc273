/*
 * Sends control requests straight to a device object and sets or empties the driver's record of
 * the last admitted process. That record owns one reference to the process it names, and both
 * functions that change it keep the count balanced.
 */
#include "tests/support/slot_requests.h"

#include "driver/core/driver_globals.h"
#include "driver/core/synchronous_control.h"

namespace test {

NTSTATUS SendControl(PDEVICE_OBJECT device, ULONG code, void* input, ULONG inputLength, void* output,
                     ULONG outputLength, IO_STATUS_BLOCK* statusBlock)
{
    return SendSynchronousControl(device, code, input, inputLength, output, outputLength, statusBlock);
}

void PretendAdmitted(nt::Process& process)
{
    PEPROCESS object = process.Object();
    process.Run([&] {
        // Taken before the pointer is published, so the record never names a process it holds no
        // reference to.
        ObReferenceObject(object);
        PVOID previous = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Globals.LastAdmittedProcess),
                                                    object);
        // The exchange hands over the old reference, dropped here; repeating the same process
        // leaves its count unchanged.
        if (previous != nullptr) {
            ObDereferenceObject(previous);
        }
    });
}

void ForgetAdmitted(nt::Machine& machine)
{
    machine.RunAsSystem([] {
        PVOID previous = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Globals.LastAdmittedProcess),
                                                    nullptr);
        if (previous != nullptr) {
            ObDereferenceObject(previous);
        }
    });
}

} // namespace test

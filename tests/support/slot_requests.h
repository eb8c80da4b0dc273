// Control requests sent to a slot's device the way another driver sends
// them, and a caller the admission cache already knows; for tests of the
// disks that are not about admission.
#pragma once

#include "nt/machine.h"

namespace test {

// Builds a control request for `device`, sends it and waits for its answer.
// Runs on an emulated thread (inside Process::Run).
NTSTATUS SendControl(PDEVICE_OBJECT device, ULONG code, void* input, ULONG inputLength, void* output,
                     ULONG outputLength, IO_STATUS_BLOCK* statusBlock);

// Makes `process` the last admitted one, as if its image had been verified.
void PretendAdmitted(nt::Process& process);
// Empties the admission cache, so that the next privileged request of any
// process is verified again.
void ForgetAdmitted(nt::Machine& machine);

} // namespace test

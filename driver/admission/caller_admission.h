// Decides whether the process behind a privileged disk request is admitted:
// its image file must carry a valid signature block. The last admitted
// process is remembered, so a client's run of requests costs one check.
#pragma once

#include "ntkernel.h"

class CallerAdmission {
public:
    CallerAdmission();
    ~CallerAdmission();
    CallerAdmission(const CallerAdmission&) = delete;
    CallerAdmission& operator=(const CallerAdmission&) = delete;

    // From here on the driver cannot be unloaded.
    NTSTATUS StartAdmission();
    VOID StopAdmission();

    // Whether `process`, the requester, may issue the request. PASSIVE_LEVEL.
    BOOLEAN AdmitCaller(PEPROCESS process);
    // The process's image file name (an NT path in device form) in a new
    // counted-string block that the caller frees with the driver's tag, or
    // null when it cannot be had.
    PUNICODE_STRING QueryProcessImageName(PEPROCESS process);
};

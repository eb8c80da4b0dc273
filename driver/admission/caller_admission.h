// Decides whether the process behind a privileged disk request is admitted.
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
};

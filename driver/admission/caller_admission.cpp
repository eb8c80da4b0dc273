#include "driver/admission/caller_admission.h"

#include "driver/core/driver_context.h"
#include "driver/core/driver_globals.h"

CallerAdmission::CallerAdmission()
{
    Globals.Admission = this;
}

CallerAdmission::~CallerAdmission()
{
    Globals.Admission = nullptr;
}

NTSTATUS CallerAdmission::StartAdmission()
{
    Globals.Context->DriverObject->DriverUnload = nullptr;
    return STATUS_SUCCESS;
}

VOID CallerAdmission::StopAdmission()
{
    // Teardown runs only inside a failed entry, before any process can
    // have been admitted: there is nothing to release.
}

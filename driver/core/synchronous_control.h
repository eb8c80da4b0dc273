// A device I/O control request to another device, sent on this thread and
// waited for: what the I/O manager's builder and an event give a driver.
#pragma once

#include "ntkernel.h"

// STATUS_INSUFFICIENT_RESOURCES when the request cannot be built.
NTSTATUS SendSynchronousControl(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                                ULONG outputLength, PIO_STATUS_BLOCK statusBlock, BOOLEAN internal = FALSE);

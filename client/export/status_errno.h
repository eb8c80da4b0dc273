// The one place where the driver's answers become host error numbers, for
// the NBD server to send to its clients.
#pragma once

#include "ntkernel.h"

int ErrnoForStatus(NTSTATUS status);

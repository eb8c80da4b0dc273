// The driver's refusals as the commands report them.
#pragma once

#include "client/error/client_error.h"

#include <string>

#include <windows.h>

// Opening the driver's control device or a disk failed with `error`: no
// driver loaded is a missing facility, anything else a failure.
ClientError DriverMissing(DWORD error);
// A mount or unmount that the driver refused with `error`: this program's
// signature not admitted, or (for a mount) no slot that took the disk.
ClientError DriverRefused(DWORD error, const std::string& what);

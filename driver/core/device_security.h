// The security every device of the driver is created with: generic all to
// local system, administrators, users and everyone.
#pragma once

#include "ntkernel.h"

inline UNICODE_STRING DeviceSecurityDescriptor()
{
    return RTL_CONSTANT_STRING(NT_TEXT("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)(A;;GA;;;WD)"));
}

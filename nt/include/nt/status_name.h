// The names of the status values that ntkernel.h defines, for messages.
#pragma once

#include "ntkernel.h"

#include <string>

namespace nt {

// "STATUS_INVALID_PARAMETER_2" for 0xC00000F0; null for a value the header
// does not define. Of two names for one value, the first defined.
const char* StatusName(NTSTATUS status);
// The value in hex and its name: "0xC00000F0 STATUS_INVALID_PARAMETER_2"
// (the hex alone for a value without a name).
std::string DescribeStatus(NTSTATUS status);

} // namespace nt

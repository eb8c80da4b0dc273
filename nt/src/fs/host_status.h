// Host failures in the terms an NT file system answers with.
#pragma once

#include "ntkernel.h"

namespace nt {

// The status for a host call that failed with `error` (an errno value).
NTSTATUS StatusFromHostError(int error);

} // namespace nt

// MDLs as the I/O manager fills them for the buffers of requests.
#pragma once

#include "ntkernel.h"

namespace nt {

// Describes a caller's buffer, locked, in an MDL the caller provides.
VOID DescribeLockedBuffer(PMDL mdl, PVOID virtualAddress, ULONG length);

} // namespace nt

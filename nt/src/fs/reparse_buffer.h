// The checks NT file systems make on the reparse buffers of the reparse
// point control requests.
#pragma once

#include "ntkernel.h"

namespace nt {

ULONG ReparseTagOf(const UCHAR* buffer);

// A buffer for FSCTL_SET_REPARSE_POINT: a valid tag, a data length that
// accounts for the whole input, and for a mount point, names that lie
// inside the data.
NTSTATUS CheckReparseBufferToSet(const UCHAR* buffer, ULONG length);
// A buffer for FSCTL_DELETE_REPARSE_POINT: a header alone, with no data.
NTSTATUS CheckReparseBufferToDelete(const UCHAR* buffer, ULONG length);

} // namespace nt

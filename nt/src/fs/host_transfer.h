// Transfers between a buffer and a host descriptor at a byte offset, with
// the outcome an NT file system reports.
#pragma once

#include "ntkernel.h"

namespace nt {

// Reads up to `length` bytes. A read that starts at or past the end of the
// file answers STATUS_END_OF_FILE; one that reaches the end reads less and
// reports the bytes it read in `transferred`.
NTSTATUS ReadHost(int descriptor, PVOID buffer, ULONG length, LONGLONG offset, ULONG_PTR& transferred);
// Writes `length` bytes; writing past the end extends the file.
NTSTATUS WriteHost(int descriptor, const void* buffer, ULONG length, LONGLONG offset, ULONG_PTR& transferred);

} // namespace nt

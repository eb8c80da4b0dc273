// The reparse point of a host directory, kept in the record file inside it
// (ReparseRecordName), which survives on any host file system.
#pragma once

#include "nt/host_storage.h"
#include "ntkernel.h"

#include <optional>
#include <vector>

namespace nt {

// The record of the directory open as `directory`, or nothing when it has none.
std::optional<std::vector<UCHAR>> LoadReparseRecord(int directory);
NTSTATUS StoreReparseRecord(int directory, const UCHAR* buffer, ULONG length);
NTSTATUS RemoveReparseRecord(int directory);

} // namespace nt

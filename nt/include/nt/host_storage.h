// Host storage as the emulated kernel offers it: volumes mapped to host
// directories and physical drives backed by host files or block devices
// (see Machine). What a test or a tool may rely on is declared here.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace nt {

struct PhysicalDriveOptions {
    // Whether the drive answers IOCTL_STORAGE_GET_DEVICE_NUMBER; a drive
    // that does not answers STATUS_INVALID_DEVICE_REQUEST.
    bool answersDeviceNumber = true;
};

// A directory's reparse point is kept in this file inside the host
// directory: the reparse buffer exactly as FSCTL_SET_REPARSE_POINT was
// given it. The name is reserved; no NT path on a volume can reach it.
inline constexpr char ReparseRecordName[] = ".korvane-reparse";

// The reparse buffer of a host directory, or nothing when it has none.
std::optional<std::vector<unsigned char>> ReadReparseRecord(const std::filesystem::path& hostDirectory);

} // namespace nt

// A mount described by named fields, and the record the driver takes.
#pragma once

#include "korvane_interface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct MountOptions {
    std::u16string backingPath; // NT path of a container file or \??\PhysicalDriveN
    bool ramDisk = false;
    bool readOnly = false;
    uint64_t diskSize = 0;
    uint64_t dataOffset = 0;
    uint64_t headerOffset = 0;
    uint32_t cipherType = 0;
    std::vector<uint8_t> key;
    // The key bytes used; by default the key's own length.
    std::optional<uint32_t> keyLength;
    std::u16string mountPoint; // \??\X: or a directory; empty for none
    bool unmountOnClose = false;
    uint32_t alignmentRequirement = 0;
};

// Fills the record; false with a one-line reason when a path is longer than
// 260 characters or the key longer than 256 bytes, before anything is sent.
bool BuildMountRequest(const MountOptions& options, MountRequest& request, std::string& error);

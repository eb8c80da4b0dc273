// Before korvane mount --mkfs erases a disk that already holds a file
// system (or a partition table): the user is asked on the terminal, and
// without a terminal the format is refused unless --force was given.
#pragma once

#include <string>

// Why the disk at `device` must not be formatted, or empty when it may:
// it holds nothing blkid recognises, `force` was given, or the user agreed.
std::string FormatRefusal(const std::string& device, const std::string& container, bool force);

// Drive letters and directories as the driver takes and makes them: the
// mount record names them by NT path, and the driver aims a drive letter's
// link or a directory's junction at the slot's link.
#pragma once

#include <array>
#include <string>

#include "korvane_interface.h"

// "\??\C:\..." for a file or directory path as the user gives it. Throws
// ClientError (Usage) for what is no path, such as an empty one.
std::wstring NtPathOf(const std::string& path);

// Whether `operand` is a drive letter ("E:").
bool IsDriveLetter(const std::string& operand);
// The NT path of a mount point: "\??\E:" for a drive letter, else the
// directory's NT path.
std::wstring MountPointPath(const std::string& operand);

// The slot a drive letter or a directory junction leads to, or -1.
int SlotOfMountPoint(const std::string& operand);
// For each slot, the drive letters whose links lead to it ("E: F:"),
// empty for none; one pass over the letters.
using SlotLetters = std::array<std::string, DiskSlotCount>;
SlotLetters DriveLettersBySlot();

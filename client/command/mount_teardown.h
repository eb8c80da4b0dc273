// Taking down what korvane mount set up, in reverse order: the file system,
// the loop device, the FUSE disk file and the NBD server, whose plugin
// unmounts the driver's disk and so closes the container.
#pragma once

#include "client/command/mount_state.h"

#include <string>
#include <vector>

// Each step is tried; the problems of the steps that failed are returned.
// `mounted` says whether the file system is mounted on the directory.
std::vector<std::string> TakeDown(const MountState& state, bool mounted);

// Which of root, /dev/fuse, loop devices and the tools this needs are
// missing, one phrase each.
std::vector<std::string> MissingForMount();

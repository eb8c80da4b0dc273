// Taking down what korvane mount set up, in reverse order, as far as it is
// still there: the file system, any loop device left on the disk file, the
// FUSE disk file and the NBD server, whose plugin unmounts the driver's disk
// and so closes the container. Each step looks at the system first, so a
// file system the user unmounted, a crashed process or a mount cut short
// are all cleaned up; a process is signalled only while it is the very one
// that was started.
#pragma once

#include "client/serving/mount_state.h"

#include <string>
#include <vector>

struct Teardown {
    std::vector<std::string> cleaned;  // what was taken down
    std::vector<std::string> notes;    // what was found gone already, or amiss
    std::vector<std::string> problems; // what is still there
};

Teardown TakeDown(const MountState& state);

// What each part of a recorded mount looks like now, for korvane status.
struct MountHealth {
    bool fileSystem;
    bool fuse;
    bool server;
};
MountHealth CheckMount(const MountState& state);

// Whether `path` is a mount point now.
bool IsMountPoint(const std::filesystem::path& path);

// Which of root, /dev/fuse, loop devices and the tools this needs are
// missing, one phrase each.
std::vector<std::string> MissingForMount();

// The containers a serving command exports: unlocked with one secret for
// all that need one, each read-only when asked or when its file has no
// write permission.
#pragma once

#include "client/cli/option_table.h"
#include "client/container/container_file.h"
#include "client/container/container_lock.h"
#include "client/nbd/nbd_server.h"

#include <filesystem>
#include <memory>
#include <vector>

class UnlockedContainers {
public:
    std::vector<ServedContainer> Served() const;
    // The server `pid`, which inherited the locks, holds them from now on.
    void HandLocksTo(pid_t pid);
    // Wipes every key, once the server holds them.
    void ForgetKeys();
    std::vector<std::unique_ptr<UnlockedContainer>> containers;
    std::vector<bool> readOnly;
    // Exclusive for a read-write export, shared for a read-only one.
    std::vector<ContainerLock> locks;
};

// Locks and unlocks the containers for `holder` ("korvane serve"). Throws
// ClientError (Usage for more containers than slots or one named twice,
// MissingFile, NotContainer, InUse, WrongKey) before any machine is started.
UnlockedContainers UnlockForServing(const std::vector<std::string>& paths, const OptionList& options, bool allReadOnly,
                                    const std::string& holder);

// As many slots per disk as the processors this process may run on (which
// taskset narrows): each slot's worker serves one request at a time, so
// reads scale with connections up to the processors there are. Fewer when
// the driver's ten slots, shared by all the disks, would not hold them;
// at least one.
unsigned DefaultSlotsPerDisk(size_t disks);

// korvane-client.exe beside the korvane command, or installed with it.
std::filesystem::path DefaultClientImage();

// --client-image IMAGE, and the image it names or else the default one.
extern const OptionSpec ClientImageOption;
std::filesystem::path ClientImageFrom(const OptionList& options);

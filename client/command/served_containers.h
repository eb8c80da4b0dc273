// The containers a serving command exports: unlocked with one secret for
// all that need one, each read-only when asked or when its file has no
// write permission.
#pragma once

#include "client/command/option_list.h"
#include "client/container/container_file.h"
#include "client/nbd/nbd_server.h"

#include <filesystem>
#include <memory>
#include <vector>

class UnlockedContainers {
public:
    std::vector<ServedContainer> Served() const;
    // Wipes every key, once the server holds them.
    void ForgetKeys();
    std::vector<std::unique_ptr<UnlockedContainer>> containers;
    std::vector<bool> readOnly;
};

// Throws ContainerError (MissingFile, NotContainer, WrongKey) before any
// machine is started.
UnlockedContainers UnlockForServing(const std::vector<std::string>& paths, const OptionList& options,
                                    bool allReadOnly);

// Four slots per disk (nbdcopy and nbdfuse use four connections), fewer
// when the driver's ten slots would not hold them all; at least one.
unsigned DefaultSlotsPerDisk(size_t disks);

// korvane-client.exe beside the korvane command.
std::filesystem::path DefaultClientImage();

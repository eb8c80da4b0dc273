// What korvane mount leaves for korvane umount and korvane status: one
// folder per mounted directory, under /run/korvane/mounts, holding the NBD
// socket, the FUSE mount point of the disk file, the server's report and
// log, and a record of each step, written before the step is taken, with
// the processes it started.
#pragma once

#include "client/nbd/host_program.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct MountState {
    std::filesystem::path directory; // the mounted directory
    std::string container;
    // The last step begun: serving, attaching, formatting, mounting, mounted.
    std::string step;
    ProcessIdentity server;
    ProcessIdentity fuse;
    std::string loopDevice;

    // The state folder of a mounted directory, and the folder of them all.
    static std::filesystem::path FolderFor(const std::filesystem::path& directory);
    static std::filesystem::path MountsFolder();
    std::filesystem::path Folder() const { return FolderFor(directory); }
    std::filesystem::path Socket() const { return Folder() / "nbd.sock"; }
    std::filesystem::path FuseFolder() const { return Folder() / "fuse"; }
    std::filesystem::path DiskFile() const { return FuseFolder() / "disk"; }
    std::filesystem::path Report() const { return Folder() / "report"; }
    std::filesystem::path Log() const { return Folder() / "log"; }

    // Replaces the record whole, so a reader never sees half of one.
    bool Save() const;
    // Records `next` as begun.
    bool Begin(const std::string& next);
    static std::optional<MountState> Load(const std::filesystem::path& directory);
    // Every recorded mount, also those whose processes have gone.
    static std::vector<MountState> All();
};

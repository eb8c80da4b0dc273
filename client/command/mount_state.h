// What korvane mount leaves for korvane umount: one folder per mounted
// directory, under /run/korvane/mounts, holding the NBD socket, the FUSE
// mount point of the disk file, the server's report and log, and a record
// of the processes and loop device to take down.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

struct MountState {
    std::filesystem::path directory; // the mounted directory
    std::string container;
    pid_t server = -1;
    pid_t fuse = -1;
    std::string loopDevice;

    // The state folder of a mounted directory.
    static std::filesystem::path FolderFor(const std::filesystem::path& directory);
    std::filesystem::path Folder() const { return FolderFor(directory); }
    std::filesystem::path Socket() const { return Folder() / "nbd.sock"; }
    std::filesystem::path FuseFolder() const { return Folder() / "fuse"; }
    std::filesystem::path DiskFile() const { return FuseFolder() / "disk"; }
    std::filesystem::path Report() const { return Folder() / "report"; }
    std::filesystem::path Log() const { return Folder() / "log"; }

    bool Save() const;
    static std::optional<MountState> Load(const std::filesystem::path& directory);
};

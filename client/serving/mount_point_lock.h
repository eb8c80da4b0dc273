// One korvane mount or umount at a time on a mount point: each holds this
// lock from before it looks at the directory's record until it is done, so
// a umount never takes down half of a mount still being set up, and a
// second mount never starts on a directory the first is mounting. The lock
// is a flock on a file beside the directory's record folder, which its
// holder removes as it lets go.
#pragma once

#include "client/container/file_descriptor.h"

#include <filesystem>
#include <ostream>
#include <string>

class MountPointLock {
public:
    // Waits for the lock of `directory`, telling `err` who holds it when
    // that takes a while; `holder` ("korvane mount") is what others are told.
    static MountPointLock Take(const std::filesystem::path& directory, const std::string& holder, std::ostream& err);

    MountPointLock(MountPointLock&& other) noexcept = default;
    MountPointLock& operator=(MountPointLock&&) = delete;
    ~MountPointLock();

private:
    MountPointLock(FileDescriptor file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
    FileDescriptor file_;
    std::filesystem::path path_;
};

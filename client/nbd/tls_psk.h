// The pre-shared key that a TCP export requires of every client: a file of
// "user:hex key" lines, as nbdkit, libnbd and qemu read it, that only its
// owner may read.
#pragma once

#include <filesystem>
#include <string>

class TlsPskFile {
public:
    // Takes the key file at `path`, or makes one with a new random key when
    // nothing is there. Throws ContainerError (Usage) for a file that
    // others may read or that holds no key line.
    static TlsPskFile TakeOrMake(const std::filesystem::path& path);

    const std::filesystem::path& Path() const { return path_; }
    const std::string& User() const { return user_; }
    bool Made() const { return made_; }

private:
    TlsPskFile(std::filesystem::path path, std::string user, bool made)
        : path_(std::move(path)), user_(std::move(user)), made_(made)
    {
    }
    std::filesystem::path path_;
    std::string user_;
    bool made_;
};

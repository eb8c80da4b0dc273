// One writer or any number of readers per container, across every korvane
// command and the servers they leave running. The lock is a flock on the
// container file itself, which belongs to the open file description: a
// server that inherits the descriptor holds the lock for as long as it
// runs, whichever process took it. Beside the lock each holder leaves an
// owner record (command and process) so that a refused command can say
// who holds the container.
#pragma once

#include "client/container/file_descriptor.h"

#include <filesystem>
#include <string>

#include <sys/types.h>

enum class LockMode {
    Shared,    // reading: any number at once
    Exclusive, // writing: nobody else, not even a reader
};

class ContainerLock {
public:
    // Locks the container at `path` without waiting. `holder` says who
    // holds it, for the messages of others ("korvane serve"). Throws
    // ClientError: InUse naming the holders, MissingFile, NotContainer
    // for something that is not a regular file.
    static ContainerLock Take(const std::string& path, LockMode mode, const std::string& holder);

    ContainerLock(ContainerLock&& other) noexcept;
    ContainerLock& operator=(ContainerLock&& other) = delete;
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    // Unlocks, unless the lock was handed to another process.
    ~ContainerLock();

    // The locked descriptor, for a child that is to hold the lock too.
    int Descriptor() const { return file_.Get(); }
    // Process `pid` inherited the descriptor and holds the lock from now
    // on: the record names it, and stays when this object goes.
    void HandTo(pid_t pid);

private:
    ContainerLock(FileDescriptor file, LockMode mode, std::string holder, std::string recordPrefix);

    FileDescriptor file_;
    LockMode mode_;
    std::string holder_;
    std::string recordPrefix_;
    std::filesystem::path record_;
    bool handed_ = false;
};

// Whether the two paths name the same file, also through links; false when
// either cannot be found.
bool SameFile(const std::string& first, const std::string& second);

// On Windows a container is held through the sharing mode of an open
// handle: a reader denies others writing, a writer denies them everything.
// The driver opens a container it mounts for reading and writing, so a
// writable mount and a reader exclude each other as two korvane commands
// on Linux do. Windows names no holder of a handle, so neither does the
// message.
#include "client/container/container_lock.h"

#include "client/error/client_error.h"
#include "client/windows/wide_text.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

ContainerLock ContainerLock::Take(const std::string& path, LockMode mode, const std::string& holder)
{
    int fd = -1;
    const errno_t failed = _wsopen_s(&fd, WideText(path).c_str(), _O_RDONLY | _O_BINARY,
                                     mode == LockMode::Exclusive ? _SH_DENYRW : _SH_DENYWR, _S_IREAD);
    if (failed == ENOENT) {
        throw ClientError(ClientFault::MissingFile, "cannot open container " + path + ": " + std::strerror(ENOENT));
    }
    if (failed == EACCES) {
        throw ClientError(ClientFault::InUse, path + " is in use: another program has it open for " +
                                                  (mode == LockMode::Exclusive ? "reading or writing" : "writing"));
    }
    if (failed != 0) {
        throw ClientError(ClientFault::Io, "cannot lock " + path + ": " + std::strerror(failed));
    }
    return ContainerLock(FileDescriptor(fd), mode, holder, "");
}

ContainerLock::ContainerLock(FileDescriptor file, LockMode mode, std::string holder, std::string recordPrefix)
    : file_(std::move(file)), mode_(mode), holder_(std::move(holder)), recordPrefix_(std::move(recordPrefix))
{
}

ContainerLock::ContainerLock(ContainerLock&& other) noexcept
    : file_(std::move(other.file_)), mode_(other.mode_), holder_(std::move(other.holder_))
{
}

// The handle's close ends the hold; there is no owner record to remove.
ContainerLock::~ContainerLock() = default;

/*
 * Opens a path and hands over the descriptor only once it is known to be a regular file.
 */
#include "client/container/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>

FileDescriptor OpenRegularFile(const std::string& path, int flags, const std::string& what, ClientFault notRegular,
                               struct stat* status)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer, before its type
    // could be checked.
    FileDescriptor file(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        throw ClientError(errno == ENOENT ? ClientFault::MissingFile : ClientFault::Io,
                          "cannot open " + what + " " + path + ": " + std::strerror(errno));
    }
    struct stat own {};
    struct stat& found = status != nullptr ? *status : own;
    // The type is asked of the open descriptor, not the path, so it holds for the very file that
    // is read later, even if the path is replaced meanwhile.
    if (::fstat(file.Get(), &found) != 0 || !S_ISREG(found.st_mode)) {
        throw ClientError(notRegular, what + " " + path + " is not a regular file");
    }
    // Regular files never block; later reads need no special case.
    ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

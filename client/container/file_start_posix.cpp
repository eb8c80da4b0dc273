/*
 * Opens the path through OpenRegularFile, reads once from offset 0, and turns a failed read into a
 * ClientError that carries errno's text.
 */
#include "client/container/file_start.h"

#include "client/container/file_io.h"
#include "client/container/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>

size_t ReadFileStart(const std::string& path, const std::string& what, ClientFault notRegular, uint8_t* bytes,
                     size_t length, uint64_t* fileSize)
{
    struct stat status {};
    const FileDescriptor file = OpenRegularFile(path, O_RDONLY, what, notRegular, &status);
    const long long done = ReadAt(file.Get(), bytes, length, 0);
    if (done < 0) {
        throw ClientError(ClientFault::Io, "cannot read " + what + " " + path + ": " + std::strerror(errno));
    }
    // The size is the whole file's, taken from the status filled at opening, so it can be far
    // larger than the count returned.
    if (fileSize != nullptr) {
        *fileSize = static_cast<uint64_t>(status.st_size);
    }
    return static_cast<size_t>(done);
}

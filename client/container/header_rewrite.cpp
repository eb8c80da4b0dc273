/*
 * Encodes the header once, so both places receive identical bytes, and throws at the first failed
 * write or sync, before moving on to the next offset.
 */
#include "client/container/header_copies.h"

#include "client/container/file_io.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

void WriteHeaderCopies(int fd, const ContainerHeader& header, const std::string& path)
{
    const ContainerHeader::Copy copy = header.EncodeCopy();
    for (const uint64_t offset : {ContainerHeader::SecondCopyOffset, uint64_t(0)}) {
        if (!WriteAt(fd, copy.data(), copy.size(), offset) || ::fsync(fd) != 0) {
            throw ClientError(ClientFault::Io, "cannot write the header of " + path + ": " + std::strerror(errno));
        }
    }
}

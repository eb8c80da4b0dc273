/*
 * Reads and writes whole ranges at a given file offset, continuing after partial transfers and
 * leaving the descriptor's own position alone.
 */
#include "client/container/file_io.h"

#include <cerrno>

#include <unistd.h>

bool WriteAt(int fd, const uint8_t* bytes, size_t length, uint64_t offset)
{
    const long long done = RepeatTransfer(
        length, [&](size_t at) { return ::pwrite(fd, bytes + at, length - at, static_cast<off_t>(offset + at)); });
    // A write that stops short without an error sets no errno, so one is supplied for callers that
    // build their message from it.
    if (done >= 0 && static_cast<size_t>(done) < length) {
        errno = ENOSPC;
    }
    return done == static_cast<long long>(length);
}

long long ReadAt(int fd, uint8_t* bytes, size_t length, uint64_t offset)
{
    return RepeatTransfer(
        length, [&](size_t at) { return ::pread(fd, bytes + at, length - at, static_cast<off_t>(offset + at)); });
}

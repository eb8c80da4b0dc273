/*
 * Moves whole buffers at the descriptor's current position; each lambda resumes at the count
 * RepeatTransfer has already done, so a short call neither repeats nor skips bytes.
 */
#include "client/container/file_io.h"

#include <cerrno>

#include <unistd.h>

bool WriteOn(int fd, const uint8_t* bytes, size_t length)
{
    const long long done = RepeatTransfer(length, [&](size_t at) { return ::write(fd, bytes + at, length - at); });
    // A write that returns 0 ends the loop without setting errno, so a reason is supplied here for
    // callers that print strerror.
    if (done >= 0 && static_cast<size_t>(done) < length) {
        errno = ENOSPC;
    }
    return done == static_cast<long long>(length);
}

long long ReadOn(int fd, uint8_t* bytes, size_t length)
{
    return RepeatTransfer(length, [&](size_t at) { return ::read(fd, bytes + at, length - at); });
}

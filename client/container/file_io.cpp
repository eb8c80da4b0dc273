/*
 * Moves whole buffers through a descriptor, at an offset or at its current position. All four
 * functions share one loop, which goes on after short transfers and interrupts from the bytes
 * already done; reads return the count, while writes succeed only in full.
 */
#include "client/container/file_io.h"

#include <cerrno>

#include <unistd.h>

namespace {

// Runs `step(done)` until `length` bytes are through, a step returns 0 (the
// end) or a failure other than an interrupt.
template <typename Step>
long long Repeat(size_t length, Step step)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        // A failure gives -1 even if earlier steps moved bytes, so that partial count is lost.
        if (moved < 0) {
            return -1;
        }
        if (moved == 0) {
            break;
        }
        done += static_cast<size_t>(moved);
    }
    return static_cast<long long>(done);
}

} // namespace

bool WriteAt(int fd, const uint8_t* bytes, size_t length, uint64_t offset)
{
    const long long done = Repeat(
        length, [&](size_t at) { return ::pwrite(fd, bytes + at, length - at, static_cast<off_t>(offset + at)); });
    // A write that moved 0 bytes sets no errno, so one is set here for callers that print it.
    if (done >= 0 && static_cast<size_t>(done) < length) {
        errno = ENOSPC;
    }
    return done == static_cast<long long>(length);
}

long long ReadAt(int fd, uint8_t* bytes, size_t length, uint64_t offset)
{
    // A count below `length` means the end was reached: asking for 512 bytes with 300 left returns
    // 300.
    return Repeat(length,
                  [&](size_t at) { return ::pread(fd, bytes + at, length - at, static_cast<off_t>(offset + at)); });
}

bool WriteOn(int fd, const uint8_t* bytes, size_t length)
{
    const long long done = Repeat(length, [&](size_t at) { return ::write(fd, bytes + at, length - at); });
    if (done >= 0 && static_cast<size_t>(done) < length) {
        errno = ENOSPC;
    }
    return done == static_cast<long long>(length);
}

long long ReadOn(int fd, uint8_t* bytes, size_t length)
{
    return Repeat(length, [&](size_t at) { return ::read(fd, bytes + at, length - at); });
}

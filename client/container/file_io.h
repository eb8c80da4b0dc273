// Whole transfers on a file descriptor, retried across interrupted and
// short calls. Failures leave errno set.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// At `offset` of a file (positional_io.cpp: POSIX's positional calls, which
// the Windows client does without).
bool WriteAt(int fd, const uint8_t* bytes, size_t length, uint64_t offset);
// The bytes read at `offset`, fewer at the end of the file; -1 on failure.
long long ReadAt(int fd, uint8_t* bytes, size_t length, uint64_t offset);

// At the current position, for pipes and terminals as well as files.
bool WriteOn(int fd, const uint8_t* bytes, size_t length);
// The bytes read, fewer only at the end of the input; -1 on failure.
long long ReadOn(int fd, uint8_t* bytes, size_t length);

// Runs `step(done)` until `length` bytes are through, a step returns 0 (the
// end) or a failure other than an interrupt; the bytes done, or -1.
template <typename Step>
long long RepeatTransfer(size_t length, Step step)
{
    size_t done = 0;
    while (done < length) {
        const auto moved = step(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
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

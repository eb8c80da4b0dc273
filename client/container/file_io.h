// Whole transfers on a file descriptor, retried across interrupted and
// short calls. Failures leave errno set.
#pragma once

#include <cstddef>
#include <cstdint>

// At `offset` of a file.
bool WriteAt(int fd, const uint8_t* bytes, size_t length, uint64_t offset);
// The bytes read at `offset`, fewer at the end of the file; -1 on failure.
long long ReadAt(int fd, uint8_t* bytes, size_t length, uint64_t offset);

// At the current position, for pipes and terminals as well as files.
bool WriteOn(int fd, const uint8_t* bytes, size_t length);
// The bytes read, fewer only at the end of the input; -1 on failure.
long long ReadOn(int fd, uint8_t* bytes, size_t length);

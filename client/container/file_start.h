// Reading the start of a file that must be a regular file, such as a
// container's header or a key file: a FIFO or a device is refused before
// anything is read from it, so that it cannot stall the command.
#pragma once

#include "client/error/client_error.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Reads up to `length` bytes from the start of `path` into `bytes` and
// answers how many it read, fewer only at the end of the file; `fileSize`
// receives the size of the file. `what` names the file in messages ("key
// file"). Throws ClientError: MissingFile when it is absent, Io when it
// cannot be opened or read, `notRegular` when it is no regular file.
size_t ReadFileStart(const std::string& path, const std::string& what, ClientFault notRegular, uint8_t* bytes,
                     size_t length, uint64_t* fileSize = nullptr);

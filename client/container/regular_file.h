// Opening a file that must be a regular file: a FIFO or a device named as
// a container or a key file is refused at once instead of stalling the
// open or the first read.
#pragma once

#include "client/container/file_descriptor.h"
#include "client/error/client_error.h"

#include <string>

#include <sys/stat.h>

// Opens `path` with `flags` (O_RDONLY, O_RDWR) without blocking and checks
// its type before anything is read. `what` names the file in messages
// ("key file"). Throws ClientError: MissingFile when it is absent, Io
// when it cannot be opened, `notRegular` when it is no regular file.
FileDescriptor OpenRegularFile(const std::string& path, int flags, const std::string& what, ClientFault notRegular,
                               struct stat* status = nullptr);

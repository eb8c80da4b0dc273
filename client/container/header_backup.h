// A container's header kept in a file of its own, and put back from one.
// The file holds a format 2 copy (2048 bytes) or a format 1 block (512).
#pragma once

#include "client/container/container_file.h"

#include <string>

// Writes the header of the container at `path` (the copy that
// ReadContainerHeader takes) to the new file `backup`, mode 0600. Throws
// ClientError: Usage for an existing `backup`, and what
// ReadContainerHeader throws.
ContainerHeader BackUpHeader(const std::string& path, const std::string& backup);

// Puts the header in `backup` back into the container at `path`, in both
// copies for format 2, once `secret` opens it (so a backup of another
// container, or one no secret at hand opens, is refused before anything is
// written). The caller holds the container's lock. Throws ClientError:
// MissingFile, NotContainer for a file that holds no header or a header
// that does not fit the container, WrongKey.
UnlockedContainer RestoreHeader(const std::string& path, const std::string& backup, const SecretSource& secret);

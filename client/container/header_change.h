// Changes to the header of an existing container that leave every data
// sector as it is: the format 1 to 2 upgrade and the key slot changes. Each
// ends in WriteHeaderCopies, so an interruption leaves a container that
// opens with the secrets of before or of after.
#pragma once

#include "client/container/container_file.h"

#include <optional>
#include <string>

// Rewrites a format 1 container's header as format 2: its derived key
// becomes the disk key, wrapped in slot 0 for the same secret under the same
// costs (with a new salt). The caller holds the container's lock. Throws
// ClientError: Usage for a container that is format 2 already or has no
// room before its data for the two copies, and what UnlockContainer throws.
UnlockedContainer UpgradeContainer(const std::string& path, const SecretSource& secret);

// Gives a format 2 container's disk `diskSize` bytes: a larger disk gets
// new sectors of random bytes (encrypted) or zeros, made durable before the
// header names them; a smaller one is cut after the header no longer does.
// The caller holds the container's lock. Throws ClientError: Usage for a
// format 1 container or a size of no whole sectors, Io.
void ResizeContainer(UnlockedContainer& container, uint64_t diskSize, ProgressMeter* progress);

// Seals the header under the container's key and writes both copies.
void StoreHeader(UnlockedContainer& container);

// The first free key slot, or nothing when all are in use.
std::optional<size_t> FreeSlot(const ContainerHeader& header);

// Writes the bytes of a new key file, refusing an existing file. Throws
// ClientError: Usage, Io.
void WriteNewKeyFile(const std::string& path, const SecretBytes& bytes);

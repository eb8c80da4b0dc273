/*
 * Checks the sizes in a MountOptions and copies it into the fixed-size MountRequest. The checks
 * all come before the first write to the record, so a refusal sets `error` and leaves `request` as
 * it was.
 */
#include "client/library/mount_options.h"

#include <algorithm>
#include <cstring>

bool BuildMountRequest(const MountOptions& options, MountRequest& request, std::string& error)
{
    if (options.backingPath.size() > MountPathCharacters) {
        error = "the backing path is longer than 260 characters";
        return false;
    }
    if (options.mountPoint.size() > MountPathCharacters) {
        error = "the mount point is longer than 260 characters";
        return false;
    }
    if (options.key.size() > MountKeyBytes) {
        error = "the key is longer than 256 bytes";
        return false;
    }
    // Without a stated length the key's size counts: 32 bytes give 32. A stated 64 with that same
    // key is kept, and bytes 32 to 63 stay zero.
    uint32_t keyLength = options.keyLength.value_or(static_cast<uint32_t>(options.key.size()));
    if (keyLength > MountKeyBytes) {
        error = "the key length is more than 256 bytes";
        return false;
    }
    // The copies below write only as many elements as each source holds, so this clears the rest.
    std::memset(&request, 0, sizeof request);
    request.ReadOnly = options.readOnly;
    request.RamDisk = options.ramDisk;
    request.CreateMountPoint = !options.mountPoint.empty();
    request.UnmountOnClose = options.unmountOnClose;
    request.AlignmentRequirement = options.alignmentRequirement;
    request.DiskSize = options.diskSize;
    request.DataOffset = options.dataOffset;
    request.HeaderOffset = options.headerOffset;
    std::copy(options.backingPath.begin(), options.backingPath.end(), request.BackingPath);
    std::copy(options.mountPoint.begin(), options.mountPoint.end(), request.MountPoint);
    request.CipherType = options.cipherType;
    request.KeyLength = keyLength;
    std::copy(options.key.begin(), options.key.end(), request.Key);
    return true;
}

// A container's disk to a raw image and back, through the driver's own
// cipher code, without any emulated machine: for backup and recovery.
#pragma once

#include "client/container/container_file.h"
#include "client/container/file_descriptor.h"
#include "client/container/progress_meter.h"

#include <optional>
#include <string>

// Writes the deciphered disk, exactly DiskSize bytes, in order to `image`:
// a file, a pipe or a device.
void ExportImage(const UnlockedContainer& container, int image, ProgressMeter* progress);

// Enciphers what `image` holds, read in order up to its end, into the data
// region of the container open as `target`, from disk offset 0, and
// returns how many bytes it held. An image larger than the disk is refused
// (Usage); when its size was not known beforehand, after the disk is full.
// A last partial sector keeps the rest of what the disk held there, or is
// completed with zeros when `keepRest` is false (a new disk holds nothing).
uint64_t ImportImage(int image, const UnlockedContainer& container, int target, bool keepRest, ProgressMeter* progress);

struct ImageInput {
    FileDescriptor file;
    // Known for a regular file or a block device; not for a pipe.
    std::optional<uint64_t> size;
};

// Opens the raw image at `path` for reading; "-" is standard input.
// Throws ClientError: MissingFile, Io.
ImageInput OpenImageInput(const std::string& path);

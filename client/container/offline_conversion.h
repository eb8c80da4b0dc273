// A container's disk to a raw image and back, through the driver's own
// cipher code, without any emulated machine: for backup and recovery.
#pragma once

#include "client/container/container_file.h"
#include "client/container/progress_meter.h"

#include <string>

// Writes the deciphered disk to `imagePath` (made or replaced), exactly
// DiskSize bytes.
void ExportImage(const UnlockedContainer& container, const std::string& imagePath, ProgressMeter* progress);

// Enciphers the raw image at `imagePath` into the container's data region
// from disk offset 0; a last partial sector is completed with zeros. The
// image may be smaller than the disk, never larger.
void ImportImage(const std::string& imagePath, const UnlockedContainer& container, ProgressMeter* progress);

// The size of the raw image at `imagePath`; throws MissingFile.
uint64_t ImageSize(const std::string& imagePath);

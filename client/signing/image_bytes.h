// Little-endian fields of an image held in memory.
#pragma once

#include <cstdint>
#include <vector>

using ImageBytes = std::vector<uint8_t>;

// Reads and writes at a byte offset; the caller checks the bounds.
uint16_t GetU16(const ImageBytes& image, uint64_t offset);
uint32_t GetU32(const ImageBytes& image, uint64_t offset);
void PutU32(ImageBytes& image, uint64_t offset, uint32_t value);

/*
 * Puts values together and takes them apart byte by byte, lowest byte first, whatever the host's
 * byte order: the bytes 34 12 read as 0x1234.
 */
#include "client/signing/image_bytes.h"

uint16_t GetU16(const ImageBytes& image, uint64_t offset)
{
    return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}

uint32_t GetU32(const ImageBytes& image, uint64_t offset)
{
    return uint32_t{image[offset]} | uint32_t{image[offset + 1]} << 8 | uint32_t{image[offset + 2]} << 16 |
           uint32_t{image[offset + 3]} << 24;
}

void PutU32(ImageBytes& image, uint64_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

/*
 * Builds a PE image by filling the whole buffer with repeatable pseudo-random bytes, zeroing the
 * DOS header and the PE header area, then writing the nonzero fields little-endian at fixed
 * offsets. The order matters: the random fill comes first, so the stub and the section data, which
 * are not cleared afterwards, keep their varied bytes.
 */
#include "tests/admission/synthetic_image.h"

namespace test {
namespace {

void PutU16(ImageBytes& image, uint64_t offset, uint16_t value)
{
    image[offset] = static_cast<uint8_t>(value);
    image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

ImageBytes SyntheticImage(bool pe32Plus, uint32_t sectionLength)
{
    using namespace Synthetic;
    ImageBytes image(SizeOfHeaders + sectionLength, 0);
    uint32_t state = 0x2545F491;
    // Bits 16 to 23 of the state are taken because the low bits of such a generator repeat
    // quickly.
    for (uint8_t& byte : image) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>(state >> 16);
    }
    // The DOS header: "MZ", reserved words zero, e_lfanew.
    std::fill(image.begin(), image.begin() + 0x40, 0);
    PutU16(image, 0, 0x5A4D);
    PutU32(image, 0x3C, PeHeaders);
    std::fill(image.begin() + PeHeaders, image.begin() + SizeOfHeaders, 0);
    // PE signature and file header.
    const uint16_t optionalHeaderSize = pe32Plus ? 240 : 224;
    PutU32(image, PeHeaders, 0x00004550);
    PutU16(image, PeHeaders + 4, pe32Plus ? 0x8664 : 0x014C);
    PutU16(image, PeHeaders + 6, 1);
    PutU16(image, PeHeaders + 20, optionalHeaderSize);
    PutU16(image, PeHeaders + 22, 0x0102);
    // Optional header: magic, linker and code fields, alignments, sizes.
    PutU16(image, OptionalHeader, pe32Plus ? 0x20B : 0x10B);
    PutU32(image, OptionalHeader + 4, sectionLength);
    PutU32(image, OptionalHeader + 16, 0x1000);
    PutU32(image, OptionalHeader + 32, 0x1000);
    PutU32(image, OptionalHeader + 36, 0x200);
    // The size in memory is the header page plus the section rounded up to whole 0x1000 pages: a
    // section of 0x600 gives 0x2000, an empty one 0x1000.
    PutU32(image, OptionalHeader + 56, 0x1000 + ((sectionLength + 0xFFF) & ~0xFFFu));
    PutU32(image, OptionalHeader + 60, SizeOfHeaders);
    PutU32(image, CheckSum, 0x1234);
    PutU16(image, OptionalHeader + 68, 10);
    // The count of data directories sits 16 bytes later in PE32+, whose four stack and heap sizes
    // are 8 bytes wide instead of 4.
    PutU32(image, OptionalHeader + (pe32Plus ? 108 : 92), 16);
    // One section.
    const uint32_t section = OptionalHeader + optionalHeaderSize;
    const char name[8] = {'.', 't', 'e', 'x', 't'};
    std::copy(name, name + 8, image.begin() + section);
    PutU32(image, section + 8, sectionLength);
    PutU32(image, section + 12, 0x1000);
    PutU32(image, section + 16, sectionLength);
    PutU32(image, section + 20, sectionLength != 0 ? SizeOfHeaders : 0);
    PutU32(image, section + 36, 0x60000020);
    return image;
}

} // namespace test

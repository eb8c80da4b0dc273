#include "client/export/client_image.h"

namespace {

constexpr uint32_t PeHeaders = 0x80;
constexpr uint32_t FileAlignment = 0x200;
constexpr uint32_t SectionAlignment = 0x1000;
constexpr uint32_t SizeOfHeaders = 0x200;
constexpr uint32_t CodeLength = 0x200;
constexpr uint16_t OptionalHeaderLength = 224;

void Put16(ImageBytes& image, size_t at, uint16_t value)
{
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

ImageBytes UnsignedClientImage()
{
    ImageBytes image(SizeOfHeaders + CodeLength, 0);
    // DOS header: "MZ" and e_lfanew; the reserved words at 0x28 stay free
    // for the signature block.
    Put16(image, 0, 0x5A4D);
    PutU32(image, 0x3C, PeHeaders);

    PutU32(image, PeHeaders, 0x00004550); // "PE\0\0"
    const size_t file = PeHeaders + 4;
    Put16(image, file, 0x014C); // i386
    Put16(image, file + 2, 1);  // one section
    Put16(image, file + 16, OptionalHeaderLength);
    Put16(image, file + 18, 0x0102); // executable, 32-bit machine

    const size_t optional = file + 20;
    Put16(image, optional, 0x010B);                 // PE32
    PutU32(image, optional + 4, CodeLength);        // SizeOfCode
    PutU32(image, optional + 16, SectionAlignment); // AddressOfEntryPoint
    PutU32(image, optional + 20, SectionAlignment); // BaseOfCode
    PutU32(image, optional + 28, 0x00400000);       // ImageBase
    PutU32(image, optional + 32, SectionAlignment);
    PutU32(image, optional + 36, FileAlignment);
    Put16(image, optional + 40, 4);                     // operating system version 4.0
    Put16(image, optional + 48, 4);                     // subsystem version 4.0
    PutU32(image, optional + 56, 2 * SectionAlignment); // SizeOfImage
    PutU32(image, optional + 60, SizeOfHeaders);
    Put16(image, optional + 68, 3);           // console subsystem
    PutU32(image, optional + 72, 0x00100000); // stack reserve
    PutU32(image, optional + 76, 0x1000);     // stack commit
    PutU32(image, optional + 80, 0x00100000); // heap reserve
    PutU32(image, optional + 84, 0x1000);     // heap commit
    PutU32(image, optional + 92, 16);         // data directories

    const size_t section = optional + OptionalHeaderLength;
    const char name[] = ".text";
    for (size_t i = 0; i + 1 < sizeof name; ++i) {
        image[section + i] = static_cast<uint8_t>(name[i]);
    }
    PutU32(image, section + 8, CodeLength);        // VirtualSize
    PutU32(image, section + 12, SectionAlignment); // VirtualAddress
    PutU32(image, section + 16, CodeLength);       // SizeOfRawData
    PutU32(image, section + 20, SizeOfHeaders);    // PointerToRawData
    PutU32(image, section + 36, 0x60000020);       // code, execute, read

    // The entry point returns 0: xor eax, eax; ret.
    image[SizeOfHeaders] = 0x31;
    image[SizeOfHeaders + 1] = 0xC0;
    image[SizeOfHeaders + 2] = 0xC3;
    return image;
}

// Small PE images made in memory, laid out as a linker lays them out: the
// DOS header with its stub, the PE headers at 0x80, one section table entry,
// the headers padded to SizeOfHeaders 0x200, then the section's data.
#pragma once

#include "client/signing/image_bytes.h"

namespace test {

namespace Synthetic {

constexpr uint32_t PeHeaders = 0x80;
constexpr uint32_t SizeOfHeaders = 0x200;
constexpr uint32_t OptionalHeader = PeHeaders + 0x18;
constexpr uint32_t CheckSum = PeHeaders + 0x58;
constexpr uint32_t SectionTable32 = OptionalHeader + 224;

} // namespace Synthetic

// Section bytes and stub bytes are varied (no long runs of zeros), the same
// on every call.
ImageBytes SyntheticImage(bool pe32Plus = false, uint32_t sectionLength = 0x600);

} // namespace test

// Where an image file carries its signature block: fields in the reserved
// words of the DOS header that point at a 512-byte signature in the file.
// All offsets are file offsets; fields are little-endian.
#pragma once

#include "ntkernel.h"

// The block's fields, as they lie at BlockOffset.
struct ImageSignatureBlock {
    ULONG BlockMarker;
    ULONG SignatureOffset;
    ULONG SignatureLength;
    // Covered by the digest; the driver gives it no other meaning.
    ULONG SignedValue;
};

namespace ImageLayout {

constexpr ULONG DosSignatureOffset = 0x00;
constexpr USHORT DosSignature = 0x5A4D; // "MZ"
constexpr ULONG BlockOffset = 0x28;
constexpr ULONG SignedValueOffset = BlockOffset + offsetof(ImageSignatureBlock, SignedValue);
constexpr ULONG BlockMarker = 0x30313031; // the bytes "1010"
constexpr ULONG SignatureLength = 512;
// e_lfanew: where the PE headers start.
constexpr ULONG PeHeaderPointerOffset = 0x3C;
// The PE signature, the file header and a 32-bit optional header.
constexpr ULONG PeHeadersLength = 248;
// From the optional header's magic up to and including SizeOfHeaders,
// relative to the PE headers.
constexpr ULONG CoveredOptionalHeaderOffset = 0x18;
constexpr ULONG CoveredOptionalHeaderLength = 64;
constexpr ULONG SizeOfHeadersOffset = 0x54;
constexpr ULONG MaximumImageLength = 0x40000000;
// The smallest view that holds the DOS header.
constexpr ULONG MinimumViewLength = 64;

} // namespace ImageLayout

static_assert(sizeof(ImageSignatureBlock) == 16);
static_assert(ImageLayout::SignedValueOffset == 0x34);

// The signature block of an image as the driver checks it: the fields in
// the DOS header's reserved words, the SHA-256 digest of the covered ranges,
// and the RSASSA-PSS signature over that digest. These routines make blocks
// without judging whether the place chosen suits a real program; the signing
// command's layout rules do that.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "client/signing/image_bytes.h"
#include "client/signing/signing_key.h"

namespace SignatureBlock {

constexpr uint64_t MarkerOffset = 0x28;
constexpr uint64_t SignatureOffsetOffset = 0x2C;
constexpr uint64_t SignatureLengthOffset = 0x30;
constexpr uint64_t SignedValueOffset = 0x34;
constexpr uint64_t PeHeaderPointerOffset = 0x3C;
constexpr uint32_t Marker = 0x30313031;
constexpr uint32_t SignatureLength = 512;
constexpr uint64_t CoveredOptionalHeaderOffset = 0x18;
constexpr uint64_t CoveredOptionalHeaderLength = 64;
constexpr uint64_t SizeOfHeadersOffset = 0x54;
// A salt as long as the digest, the usual choice; the driver takes any.
constexpr int DefaultSaltLength = 32;

using Digest = std::array<uint8_t, 32>;

// The digest the block's signature covers, from the fields as they stand in
// `image`: SignedValue, the 64 optional-header bytes, and the bytes from
// SizeOfHeaders up to SignatureOffset. Nothing when a range lies outside.
std::optional<Digest> CoveredDigest(const ImageBytes& image);

// Writes the block's fields, extends the image with zeros to hold the
// signature at `signatureOffset`, and signs. False when the covered ranges
// do not lie inside the image or the signing fails.
bool Sign(ImageBytes& image, EVP_PKEY* key, uint32_t signatureOffset, uint32_t signedValue,
          int saltLength = DefaultSaltLength);

} // namespace SignatureBlock

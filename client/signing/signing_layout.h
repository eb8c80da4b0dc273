// Where the signing command may put a signature block in a PE image: the
// headers must be those of a PE32 or PE32+ image that leave the DOS header's
// reserved words free, and the signature must lie after the headers, clear
// of every section's data, within the 1 GiB the driver checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/signing/image_bytes.h"

struct SigningLayout {
    uint32_t SizeOfHeaders = 0;
    // The end of the last section's data in the file.
    uint64_t SectionDataEnd = 0;
    // Where a signature block already in the image has its signature.
    std::optional<uint32_t> PresentSignature;
};

// The image's layout, or nothing with the reason in `refusal`.
std::optional<SigningLayout> ReadSigningLayout(const ImageBytes& image, std::string& refusal);

// The signature's offset: `requested` if it suits the layout; otherwise, when
// none is requested, the place of a present signature at the image's end (so
// that signing again replaces it), or else the image's end.
std::optional<uint32_t> ChooseSignatureOffset(const ImageBytes& image, const SigningLayout& layout,
                                              std::optional<uint64_t> requested, std::string& refusal);

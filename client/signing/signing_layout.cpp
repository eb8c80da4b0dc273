/*
 * Reads the PE fields that limit where a signature can go, then picks its file offset.
 * ReadSigningLayout comes first: it checks that each header lies inside the image before reading
 * from it, and gathers the results in a SigningLayout. ChooseSignatureOffset works from that
 * layout and the image's length. Both leave the image unchanged and answer a refusal with an empty
 * optional.
 */
#include "client/signing/signing_layout.h"

#include <algorithm>

#include "client/signing/signature_block.h"

namespace {

constexpr uint16_t DosSignature = 0x5A4D;    // "MZ"
constexpr uint32_t PeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t Pe32Magic = 0x10B;
constexpr uint16_t Pe32PlusMagic = 0x20B;
// The DOS header, whose reserved words carry the block.
constexpr uint64_t DosHeaderLength = 0x40;
// The PE signature, the file header and a 32-bit optional header: what the
// driver requires to lie inside the image.
constexpr uint64_t PeHeadersLength = 248;
constexpr uint64_t FileHeaderOffset = 4;
constexpr uint64_t OptionalHeaderOffset = 24;
constexpr uint64_t SectionHeaderLength = 40;
constexpr uint64_t MaximumImageLength = 0x40000000;

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::optional<SigningLayout> ReadSigningLayout(const ImageBytes& image, std::string& refusal)
{
    if (image.size() < DosHeaderLength || GetU16(image, 0) != DosSignature) {
        refusal = "not a PE image: no \"MZ\" DOS header";
        return std::nullopt;
    }
    const uint64_t peHeaders = GetU32(image, SignatureBlock::PeHeaderPointerOffset);
    // The sum is taken in 64 bits: an e_lfanew of 0xFFFFFFFF gives 0x1000000F7 and is refused
    // instead of wrapping to a small offset.
    if (peHeaders + PeHeadersLength > image.size() || GetU32(image, peHeaders) != PeSignature) {
        refusal = "not a PE image: no PE headers at e_lfanew " + Hex(peHeaders);
        return std::nullopt;
    }
    const uint16_t magic = GetU16(image, peHeaders + OptionalHeaderOffset);
    if (magic != Pe32Magic && magic != Pe32PlusMagic) {
        refusal = "not a PE32 or PE32+ image: optional header magic " + Hex(magic);
        return std::nullopt;
    }
    // With e_lfanew at 0x30, for example, the file header would start at 0x34, where the signed
    // value is written.
    if (peHeaders < DosHeaderLength) {
        refusal = "the PE headers at " + Hex(peHeaders) +
                  " overlap the DOS header's reserved words, where the signature block goes";
        return std::nullopt;
    }
    SigningLayout layout;
    layout.SizeOfHeaders = GetU32(image, peHeaders + SignatureBlock::SizeOfHeadersOffset);
    if (layout.SizeOfHeaders < peHeaders + PeHeadersLength || layout.SizeOfHeaders > image.size()) {
        refusal = "SizeOfHeaders " + Hex(layout.SizeOfHeaders) + " does not cover the headers within the file";
        return std::nullopt;
    }
    const uint16_t sections = GetU16(image, peHeaders + FileHeaderOffset + 2);
    const uint16_t optionalHeaderSize = GetU16(image, peHeaders + FileHeaderOffset + 16);
    // The optional header's length comes from the file header, as it differs between images:
    // e_lfanew 0x80 and length 0xF0 put the table at 0x188.
    const uint64_t sectionTable = peHeaders + OptionalHeaderOffset + optionalHeaderSize;
    if (sectionTable + uint64_t{sections} * SectionHeaderLength > image.size()) {
        refusal = "the section table runs past the end of the file";
        return std::nullopt;
    }
    for (uint16_t i = 0; i < sections; ++i) {
        const uint64_t header = sectionTable + i * SectionHeaderLength;
        const uint64_t rawSize = GetU32(image, header + 16);
        const uint64_t rawOffset = GetU32(image, header + 20);
        // A section without file data is skipped, so that its offset cannot push the end outwards.
        // The maximum is needed because sections need not be in file order.
        if (rawSize != 0) {
            layout.SectionDataEnd = std::max(layout.SectionDataEnd, rawOffset + rawSize);
        }
    }
    // The marker alone counts as a present block; its offset is tested in ChooseSignatureOffset.
    if (GetU32(image, SignatureBlock::MarkerOffset) == SignatureBlock::Marker) {
        layout.PresentSignature = GetU32(image, SignatureBlock::SignatureOffsetOffset);
    }
    return layout;
}

std::optional<uint32_t> ChooseSignatureOffset(const ImageBytes& image, const SigningLayout& layout,
                                              std::optional<uint64_t> requested, std::string& refusal)
{
    const uint64_t dataEnd = std::max<uint64_t>(layout.SizeOfHeaders, layout.SectionDataEnd);
    uint64_t offset = image.size();
    // A present signature's place is reused only if its 512 bytes end the image, such as 0x2000 in
    // an image of 0x2200 bytes. Otherwise the new one is appended.
    if (requested) {
        offset = *requested;
    } else if (layout.PresentSignature && *layout.PresentSignature >= dataEnd &&
               uint64_t{*layout.PresentSignature} + SignatureBlock::SignatureLength == image.size()) {
        offset = *layout.PresentSignature;
    }
    // This also refuses an image cut short, whose length, the default offset, is below the end its
    // section headers claim.
    if (offset < dataEnd) {
        refusal = "a signature at " + Hex(offset) +
                  " would overwrite the image's headers or section data, which end at " + Hex(dataEnd);
        return std::nullopt;
    }
    if (offset + SignatureBlock::SignatureLength > MaximumImageLength) {
        refusal = "a signature at " + Hex(offset) + " would make the image longer than the 1 GiB the driver checks";
        return std::nullopt;
    }
    return static_cast<uint32_t>(offset);
}

/*
 * Predicts the layout status of a file from its bytes alone. ViewOf pads the bytes as a mapping
 * would, Field reads little-endian numbers from that view, and ExpectedLayoutStatus returns at the
 * first rule broken, so the order of its tests matters.
 */
#include "tests/admission/image_layout_model.h"

namespace test {
namespace {

uint64_t Field(const std::vector<uint8_t>& view, uint64_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | view[offset + i];
    }
    return value;
}

} // namespace

std::vector<uint8_t> ViewOf(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> view = file;
    // 2560 bytes become 4096, 4096 stay 4096 and 4097 become 8192.
    view.resize((file.size() + 4095) / 4096 * 4096, 0);
    return view;
}

NTSTATUS ExpectedLayoutStatus(const std::vector<uint8_t>& file)
{
    if (file.empty()) {
        return STATUS_MAPPED_FILE_SIZE_ZERO; // no section over an empty file
    }
    const std::vector<uint8_t> view = ViewOf(file);
    const uint64_t size = view.size();
    if (size < 64 || size > 0x40000000) {
        return STATUS_INVALID_FILE_FOR_SECTION;
    }
    if (Field(view, 0, 2) != 0x5A4D) {
        return STATUS_INVALID_PARAMETER_1;
    }
    if (Field(view, 0x28, 4) != 0x30313031) {
        return STATUS_INVALID_PARAMETER_2;
    }
    if (Field(view, 0x30, 4) != 512) {
        return STATUS_INVALID_PARAMETER_3;
    }
    const uint64_t peHeaders = Field(view, 0x3C, 4);
    // The sum is 64 bits wide: 0xFFFFFF10 + 248 gives 0x100000008 and is refused instead of
    // wrapping to 8.
    if (peHeaders + 248 > size) {
        return STATUS_INVALID_PARAMETER_4;
    }
    const uint64_t signature = Field(view, 0x2C, 4);
    if (signature + 512 > size || signature < Field(view, peHeaders + 0x54, 4)) {
        return STATUS_INVALID_PARAMETER_5;
    }
    return STATUS_SUCCESS;
}

} // namespace test

/*
 * Upcases and narrows UTF-16 text, views counted strings and names objects for messages.
 * NarrowName relies on Narrow for named objects and falls back to kind and address for unnamed
 * ones.
 */
#include "rtl/text.h"

#include "ob/object.h"

#include <cstdio>

namespace nt {

std::u16string Upcase(std::u16string_view text)
{
    std::u16string result(text);
    for (char16_t& character : result) {
        character = RtlUpcaseUnicodeChar(character);
    }
    return result;
}

// Writes one, two or three bytes per 16-bit unit, depending on its value: 0xE9 becomes 0xC3 0xA9.
std::string Narrow(std::u16string_view text)
{
    std::string result;
    for (char16_t character : text) {
        if (character < 0x80) {
            result.push_back(static_cast<char>(character));
        } else if (character < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (character >> 6)));
            result.push_back(static_cast<char>(0x80 | (character & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xE0 | (character >> 12)));
            result.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (character & 0x3F)));
        }
    }
    return result;
}

// Length counts bytes, so 6 gives a view of 3 characters. The view borrows the buffer and must not
// outlive it; a null string or buffer gives an empty view.
std::u16string_view ViewOf(PCUNICODE_STRING string)
{
    if (string == nullptr || string->Buffer == nullptr) {
        return {};
    }
    return {string->Buffer, static_cast<size_t>(string->Length / sizeof(WCHAR))};
}

std::string NarrowName(PVOID objectBody)
{
    std::u16string name = FullNameOf(objectBody);
    if (name.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "unnamed %s object %p", KindOf(objectBody)->name, objectBody);
        return text;
    }
    return Narrow(name);
}

} // namespace nt

// Conversions between the platform's wide strings and host text.
#pragma once

#include "ntkernel.h"

#include <string>
#include <string_view>

namespace nt {

std::u16string Upcase(std::u16string_view text);
std::string Narrow(std::u16string_view text);
std::u16string_view ViewOf(PCUNICODE_STRING string);

} // namespace nt

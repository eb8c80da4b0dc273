// Hex text to bytes and back, for test vectors and command lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex);
std::string ToHex(const Bytes& bytes);

} // namespace test

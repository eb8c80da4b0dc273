/*
 * Converts between hex text and bytes: FromHex takes digits of either case and throws on anything
 * else, while ToHex writes lower case, so a round trip can change the case of the text.
 */
#include "tests/support/hex.h"

#include <stdexcept>

namespace test {

namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    throw std::invalid_argument("not a hex digit");
}

} // namespace

Bytes FromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    Bytes bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
        bytes.push_back(uint8_t(Nibble(hex[i]) << 4 | Nibble(hex[i + 1])));
    }
    return bytes;
}

std::string ToHex(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

} // namespace test

/*
 * Converts between byte counts and short text in powers of 1024. Parsing takes a whole number and
 * at most one unit with nothing left over, while describing may round to one decimal. The two are
 * not inverses: "1.5 GiB" and even "64 MiB", with its space, are refused by the parser.
 */
#include "client/container/size_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>

std::optional<uint64_t> ParseSize(const std::string& text)
{
    uint64_t number = 0;
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, number);
    // A sign, a leading space, empty text or a number beyond 64 bits all end here, since
    // from_chars skips nothing.
    if (error != std::errc() || rest == text.data()) {
        return std::nullopt;
    }
    std::string suffix(rest, end);
    if (suffix.empty()) {
        return number;
    }
    if (suffix.size() == 3 && (suffix.substr(1) == "iB")) {
        suffix.resize(1);
    } else if (suffix.size() == 2 && suffix[1] == 'B') {
        suffix.resize(1);
    }
    if (suffix.size() != 1) {
        return std::nullopt;
    }
    int shift = 0;
    switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
    case 'K':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    case 'T':
        shift = 40;
        break;
    default:
        return std::nullopt;
    }
    // Refuses a shift that would lose high bits: with T the limit is 2^24 - 1, so 16777215T passes
    // and 16777216T does not.
    if (number > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return number << shift;
}

std::string DescribeSize(uint64_t bytes)
{
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // 1536 bytes enter as 1.5 and stay KiB. TiB is the last unit, so larger values just grow in
    // it.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (value == static_cast<double>(static_cast<uint64_t>(value))) {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(value), units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

// The client's hex codec, against the C library's formatting of each byte.
#include "client/container/hex_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test {
namespace {

// Goes through all 256 byte values, so each digit occurs in both the high and the low place.
TEST(HexText, WritesLowerCaseDigitsOfEveryByteAndReadsThemBack)
{
    std::vector<uint8_t> bytes(256);
    std::string expected;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(i));
        expected += digits;
    }
    // Two characters for each byte and no terminating null. The question marks are no hex digits,
    // so a place left unwritten shows in the comparison.
    std::string text(2 * bytes.size(), '?');
    WriteHex(bytes.data(), bytes.size(), text.data());
    EXPECT_EQ(text, expected);

    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(ReadHex(text.data(), back.size(), back.data()));
    EXPECT_EQ(back, bytes);
}

TEST(HexText, ReadsEitherCaseAndRefusesWhatIsNoDigit)
{
    // The slash and the colon are the ASCII neighbours of 0 and 9, which catches a range check
    // that is off by one. A blank or a sign in front is what strtol would accept.
    const struct {
        const char* text;
        bool read;
        uint8_t value;
    } cases[] = {
        {"aF", true, 0xAF}, {"09", true, 0x09}, {"Fa", true, 0xFA}, {"g0", false, 0},  {"0G", false, 0},
        {" 1", false, 0},   {"+1", false, 0},   {"-1", false, 0},   {"1\n", false, 0}, {"/:", false, 0},
    };
    for (const auto& c : cases) {
        uint8_t value = 0;
        EXPECT_EQ(ReadHex(c.text, 1, &value), c.read) << c.text;
        // After a refusal the value is not checked, so the test promises nothing about it.
        if (c.read) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

} // namespace
} // namespace test

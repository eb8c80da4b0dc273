/*
 * Turns bytes into hex digits and back, two digits a byte with the high half first, so ReadHex
 * reads back what WriteHex wrote.
 */
#include "client/container/hex_text.h"

namespace {

int DigitValue(char c)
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
    return -1;
}

} // namespace

// No terminating zero is written; a caller that wants a C string adds it.
void WriteHex(const uint8_t* bytes, size_t length, char* text)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
}

bool ReadHex(const char* text, size_t length, uint8_t* bytes)
{
    for (size_t i = 0; i < length; ++i) {
        const int high = DigitValue(text[2 * i]);
        const int low = DigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "3f" gives 3 and 15, and 3 << 4 | 15 is 63.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

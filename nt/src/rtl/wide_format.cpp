// Wide-character printf of the C runtime's kernel flavour, for the subset of
// conversions that drivers use to build names.
#include "ntkernel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Writes to a buffer of count_ characters while counting every character it is offered, so the
// caller learns the full length even when the text is cut off.
class Output {
public:
    Output(WCHAR* buffer, SIZE_T count) : buffer_(buffer), count_(count) {}
    void Put(WCHAR character)
    {
        if (written_ < count_) {
            buffer_[written_] = character;
        }
        ++written_;
    }
    void PutPadded(const std::u16string& text, int width, bool left, WCHAR pad)
    {
        // A text longer than the width is kept whole. Width 5 and text 42 give three pad
        // characters, before the text or, when left-aligned, after it.
        int padding = width > static_cast<int>(text.size()) ? width - static_cast<int>(text.size()) : 0;
        if (!left) {
            for (int i = 0; i < padding; ++i) {
                Put(pad);
            }
        }
        for (char16_t character : text) {
            Put(character);
        }
        if (left) {
            for (int i = 0; i < padding; ++i) {
                // Trailing padding is spaces whatever pad says, since zeros after a number would
                // change its value.
                Put(u' ');
            }
        }
    }
    SIZE_T Written() const { return written_; }

private:
    WCHAR* buffer_;
    SIZE_T count_;
    SIZE_T written_ = 0;
};

// Goes through unsigned char so that bytes from 0x80 up widen to 0x80-0xFF and not to
// sign-extended values.
std::u16string FromAscii(const char* text)
{
    std::u16string result;
    for (; *text != 0; ++text) {
        result.push_back(static_cast<unsigned char>(*text));
    }
    return result;
}

} // namespace

// Copies ordinary characters and expands each conversion through Output. Returns the length
// written, or -1 when the text does not fit; text of exactly count characters is returned without
// a terminator. With count 4, "abc" gives 3 and a zero, "abcd" gives 4 and no zero, and "abcde"
// gives -1.
int _vsnwprintf(WCHAR* buffer, SIZE_T count, const WCHAR* format, va_list arguments)
{
    Output out(buffer, count);
    for (const WCHAR* p = format; *p != 0; ++p) {
        if (*p != u'%') {
            out.Put(*p);
            continue;
        }
        ++p;
        bool left = false;
        WCHAR pad = u' ';
        // Flags come before the width and may repeat or mix: %-08x sets left, pad 0 and width 8.
        for (; *p == u'-' || *p == u'0'; ++p) {
            if (*p == u'-') {
                left = true;
            } else {
                pad = u'0';
            }
        }
        int width = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p) {
            width = width * 10 + (*p - u'0');
        }
        bool longModifier = false;
        if (*p == u'l' || *p == u'w') {
            longModifier = true;
            ++p;
        }
        char number[32];
        switch (*p) {
        case u'd':
        case u'i':
            std::snprintf(number, sizeof number, "%d", va_arg(arguments, int));
            out.PutPadded(FromAscii(number), width, left, pad);
            break;
        case u'u':
            std::snprintf(number, sizeof number, "%u", va_arg(arguments, unsigned));
            out.PutPadded(FromAscii(number), width, left, pad);
            break;
        case u'x':
        case u'X':
            std::snprintf(number, sizeof number, *p == u'x' ? "%x" : "%X", va_arg(arguments, unsigned));
            out.PutPadded(FromAscii(number), width, left, pad);
            break;
        case u'c':
            // A char16_t argument is promoted to int in a variable argument list, so it is read as
            // one.
            out.PutPadded(std::u16string(1, static_cast<WCHAR>(va_arg(arguments, int))), width, left, u' ');
            break;
        case u's': {
            const WCHAR* text = va_arg(arguments, const WCHAR*);
            out.PutPadded(text != nullptr ? std::u16string(text) : u"(null)", width, left, u' ');
            break;
        }
        case u'S': {
            const char* text = va_arg(arguments, const char*);
            out.PutPadded(FromAscii(text != nullptr ? text : "(null)"), width, left, u' ');
            break;
        }
        case u'%':
            out.Put(u'%');
            break;
        default:
            // The argument type is unknown, so the arguments after it could not be read correctly
            // either; a format ending in % also lands here.
            std::fprintf(stderr, "platform: _vsnwprintf does not know the conversion in this format\n");
            std::abort();
        }
        (void)longModifier;
    }
    if (out.Written() > count) {
        return -1;
    }
    if (out.Written() < count) {
        buffer[out.Written()] = 0;
    }
    return static_cast<int>(out.Written());
}

int _snwprintf(WCHAR* buffer, SIZE_T count, const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = _vsnwprintf(buffer, count, format, arguments);
    va_end(arguments);
    return result;
}

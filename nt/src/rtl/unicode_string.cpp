/*
 * Initialises, copies, compares and upcases counted UTF-16 strings whose lengths are in bytes.
 * Copying and comparing go by Length and need no terminator; the case-insensitive comparisons
 * upcase both sides one character at a time.
 */
#include "ntkernel.h"

#include <algorithm>

WCHAR RtlUpcaseUnicodeChar(WCHAR character)
{
    if (character >= u'a' && character <= u'z') {
        return static_cast<WCHAR>(character - u'a' + u'A');
    }
    // Latin-1 small letters sit 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
    // division sign and has no capital; characters outside both ranges come back unchanged.
    if (character >= 0xE0 && character <= 0xFE && character != 0xF7) {
        return static_cast<WCHAR>(character - 0x20);
    }
    return character;
}

VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    destination->Buffer = const_cast<PWCH>(source);
    if (source == nullptr) {
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    size_t length = 0;
    // The cap keeps both byte counts within a USHORT: 0x7FFE characters give Length 0xFFFC and
    // MaximumLength 0xFFFE.
    while (source[length] != 0 && length < 0x7FFE) {
        ++length;
    }
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(destination->Length + sizeof(WCHAR));
}

VOID RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (source == nullptr) {
        destination->Length = 0;
        return;
    }
    USHORT length = std::min(source->Length, destination->MaximumLength);
    std::memmove(destination->Buffer, source->Buffer, length);
    destination->Length = length;
    // Terminated only when room is left: with MaximumLength 8, a Length of 6 puts the zero at
    // index 3, and 8 leaves none.
    if (length < destination->MaximumLength) {
        destination->Buffer[length / sizeof(WCHAR)] = 0;
    }
}

namespace {

bool SameCharacters(const WCHAR* left, const WCHAR* right, size_t count, BOOLEAN caseInsensitive)
{
    for (size_t i = 0; i < count; ++i) {
        WCHAR a = left[i];
        WCHAR b = right[i];
        if (caseInsensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

} // namespace

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInsensitive)
{
    // The length test comes first, so SameCharacters reads no further than either string.
    return string1->Length == string2->Length &&
           SameCharacters(string1->Buffer, string2->Buffer, string1->Length / sizeof(WCHAR), caseInsensitive);
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive)
{
    return prefix->Length <= string->Length &&
           SameCharacters(prefix->Buffer, string->Buffer, prefix->Length / sizeof(WCHAR), caseInsensitive);
}

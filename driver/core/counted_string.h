// Counted wide strings held in one pool block: the UNICODE_STRING header,
// then its buffer, then one extra zero character.
#pragma once

#include "ntkernel.h"

// The bytes of the block that holds `capacity` buffer bytes.
constexpr ULONG CountedStringBlockSize(USHORT capacity)
{
    return sizeof(UNICODE_STRING) + capacity + sizeof(WCHAR);
}

// A new zero-filled block of `capacity` buffer bytes, length 0; null for
// capacity 0, for a capacity whose block would not fit a 16-bit size, or
// when the pool is exhausted.
PUNICODE_STRING AllocateCountedString(USHORT capacity);
// A new block holding a copy of `source`, with room for at least 120 bytes;
// null when the source is absent or empty, or the pool is exhausted.
PUNICODE_STRING DuplicateCountedString(PCUNICODE_STRING source);

class CountedString {
public:
    CountedString() = default;
    ~CountedString() { Release(); }
    CountedString(const CountedString&) = delete;
    CountedString& operator=(const CountedString&) = delete;

    PUNICODE_STRING Get() const { return string_; }
    BOOLEAN HasText() const { return string_ != nullptr && string_->Length != 0; }
    // Keeps the block when it holds more than `capacity` bytes; otherwise
    // holds a new empty one of that capacity (nothing for 0).
    VOID ReserveCountedString(USHORT capacity);
    VOID AssignCountedString(PCUNICODE_STRING source);
    VOID Release();

private:
    PUNICODE_STRING string_ = nullptr;
};

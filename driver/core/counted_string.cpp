/*
 * Allocates, copies and reuses counted strings whose header and text share one pool block, so a
 * single free releases both. CountedString owns at most one such block and replaces it when new
 * text does not fit; after a failed allocation it holds nothing.
 */
#include "driver/core/counted_string.h"

#include "driver/core/pool_buffer.h"

namespace {

constexpr USHORT DuplicateMinimumCapacity = 120;

} // namespace

PUNICODE_STRING AllocateCountedString(USHORT capacity)
{
    ULONG size = CountedStringBlockSize(capacity);
    if (capacity == 0 || size > 0xFFFF) {
        return nullptr;
    }
    auto* string = static_cast<PUNICODE_STRING>(ExAllocatePoolWithTag(NonPagedPool, size, DriverPoolTag));
    if (string == nullptr) {
        return nullptr;
    }
    // The zeroed character beyond MaximumLength terminates the text even when the buffer is full.
    RtlZeroMemory(string, size);
    string->Length = 0;
    string->MaximumLength = capacity;
    string->Buffer = reinterpret_cast<PWCH>(reinterpret_cast<PUCHAR>(string) + sizeof(UNICODE_STRING));
    return string;
}

PUNICODE_STRING DuplicateCountedString(PCUNICODE_STRING source)
{
    if (source == nullptr || source->Buffer == nullptr || source->Length == 0) {
        return nullptr;
    }
    // A 20-byte source gets 120 bytes of room, a 300-byte one exactly 300.
    USHORT capacity = source->Length > DuplicateMinimumCapacity ? source->Length : DuplicateMinimumCapacity;
    PUNICODE_STRING copy = AllocateCountedString(capacity);
    if (copy == nullptr) {
        return nullptr;
    }
    RtlCopyMemory(copy->Buffer, source->Buffer, source->Length);
    copy->Length = source->Length;
    return copy;
}

VOID CountedString::ReserveCountedString(USHORT capacity)
{
    if (string_ != nullptr && string_->MaximumLength > capacity) {
        return;
    }
    Release();
    string_ = AllocateCountedString(capacity);
}

VOID CountedString::AssignCountedString(PCUNICODE_STRING source)
{
    // Without this test, the release below could free the source before it is copied.
    if (source == string_) {
        return;
    }
    if (string_ == nullptr) {
        string_ = DuplicateCountedString(source);
        return;
    }
    if (source == nullptr) {
        string_->Length = 0;
        return;
    }
    // A strictly shorter source is copied whole, with the old block kept.
    if (source->Length < string_->MaximumLength) {
        RtlCopyUnicodeString(string_, source);
        return;
    }
    Release();
    string_ = DuplicateCountedString(source);
}

VOID CountedString::Release()
{
    FreePoolBlock(string_);
    string_ = nullptr;
}

#include "fs/reparse_buffer.h"

namespace nt {
namespace {

// Buffers of other makers' tags add a 16-byte GUID to the header.
constexpr ULONG GuidHeaderSize = 24;
constexpr ULONG MaximumBufferSize = 16 * 1024;
// Tags 0 and 1 are reserved.
constexpr ULONG LowestValidTag = 2;
// Offset and length of the substitute name, then of the print name.
constexpr ULONG MountPointFieldsSize = 8;

USHORT UShortAt(const UCHAR* place)
{
    USHORT value;
    std::memcpy(&value, place, sizeof value);
    return value;
}

ULONG HeaderSizeOf(ULONG tag)
{
    return IsMicrosoftReparseTag(tag) ? ReparseHeaderSize : GuidHeaderSize;
}

NTSTATUS CheckMountPointNames(const UCHAR* data, ULONG dataLength)
{
    if (dataLength < MountPointFieldsSize) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    ULONG names = dataLength - MountPointFieldsSize;
    for (ULONG field = 0; field < MountPointFieldsSize; field += 4) {
        ULONG offset = UShortAt(data + field);
        ULONG length = UShortAt(data + field + 2);
        if (offset + length > names || offset % sizeof(WCHAR) != 0 || length % sizeof(WCHAR) != 0) {
            return STATUS_IO_REPARSE_DATA_INVALID;
        }
    }
    return STATUS_SUCCESS;
}

} // namespace

ULONG ReparseTagOf(const UCHAR* buffer)
{
    ULONG tag;
    std::memcpy(&tag, buffer, sizeof tag);
    return tag;
}

bool IsMicrosoftReparseTag(ULONG tag)
{
    return (tag & 0x80000000) != 0;
}

NTSTATUS CheckReparseBufferToSet(const UCHAR* buffer, ULONG length)
{
    if (buffer == nullptr || length < ReparseHeaderSize || length > MaximumBufferSize) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    ULONG tag = ReparseTagOf(buffer);
    if (tag < LowestValidTag) {
        return STATUS_IO_REPARSE_TAG_INVALID;
    }
    ULONG headerSize = HeaderSizeOf(tag);
    if (length < headerSize || UShortAt(buffer + 4) != length - headerSize) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
        return CheckMountPointNames(buffer + headerSize, length - headerSize);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CheckReparseBufferToDelete(const UCHAR* buffer, ULONG length)
{
    if (buffer == nullptr || (length != ReparseHeaderSize && length != GuidHeaderSize) || UShortAt(buffer + 4) != 0) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    if (ReparseTagOf(buffer) < LowestValidTag) {
        return STATUS_IO_REPARSE_TAG_INVALID;
    }
    return STATUS_SUCCESS;
}

} // namespace nt

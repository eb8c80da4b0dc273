/*
 * Validates reparse buffers before they are stored or used to delete a reparse point. The set
 * check goes from the outside in: overall length, tag, declared data length, then the names of a
 * mount point. Each step relies on the lengths the earlier ones established. Fields are read from
 * a local copy, never through the caller's pointer.
 */
#include "fs/reparse_buffer.h"

#include <algorithm>

namespace nt {
namespace {

// Tags 0 and 1 are reserved.
constexpr ULONG LowestValidTag = 2;
constexpr ULONG MountPointNamesOffset = offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer);

// The fixed part of a caller's buffer, which need not be aligned and may be
// shorter than the record; what it lacks reads as zero.
REPARSE_DATA_BUFFER RecordOf(const UCHAR* buffer, ULONG length)
{
    REPARSE_DATA_BUFFER record{};
    std::memcpy(&record, buffer, std::min<size_t>(length, sizeof record));
    return record;
}

// The tag decides the layout: tags not owned by Microsoft carry a GUID after the common fields, so
// their data starts later.
ULONG HeaderSizeOf(ULONG tag)
{
    return IsReparseTagMicrosoft(tag) ? REPARSE_DATA_BUFFER_HEADER_SIZE : REPARSE_GUID_DATA_BUFFER_HEADER_SIZE;
}

// Both values come from 16-bit fields, so their sum cannot wrap in a ULONG. With 24 bytes of
// names, offset 4 and length 20 fit, while offset 6 and length 20 do not.
bool NameLiesInside(ULONG offset, ULONG length, ULONG namesLength)
{
    return offset + length <= namesLength && offset % sizeof(WCHAR) == 0 && length % sizeof(WCHAR) == 0;
}

NTSTATUS CheckMountPointNames(const REPARSE_DATA_BUFFER& record, ULONG length)
{
    // Must precede the subtraction below, which would wrap to a huge names length for a shorter
    // buffer.
    if (length < MountPointNamesOffset) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    const auto& names = record.MountPointReparseBuffer;
    ULONG namesLength = length - MountPointNamesOffset;
    if (!NameLiesInside(names.SubstituteNameOffset, names.SubstituteNameLength, namesLength) ||
        !NameLiesInside(names.PrintNameOffset, names.PrintNameLength, namesLength)) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    return STATUS_SUCCESS;
}

} // namespace

// Copies the tag out because the buffer may be unaligned. The caller must supply at least four
// readable bytes.
ULONG ReparseTagOf(const UCHAR* buffer)
{
    ULONG tag;
    std::memcpy(&tag, buffer, sizeof tag);
    return tag;
}

NTSTATUS CheckReparseBufferToSet(const UCHAR* buffer, ULONG length)
{
    if (buffer == nullptr || length < REPARSE_DATA_BUFFER_HEADER_SIZE || length > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    REPARSE_DATA_BUFFER record = RecordOf(buffer, length);
    if (record.ReparseTag < LowestValidTag) {
        return STATUS_IO_REPARSE_TAG_INVALID;
    }
    ULONG headerSize = HeaderSizeOf(record.ReparseTag);
    // The declared length must match exactly. A 100-byte mount point buffer has an 8-byte header
    // and must declare 92. The first test keeps the subtraction from wrapping when a GUID header
    // does not fit.
    if (length < headerSize || record.ReparseDataLength != length - headerSize) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    if (record.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        return CheckMountPointNames(record, length);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CheckReparseBufferToDelete(const UCHAR* buffer, ULONG length)
{
    if (buffer == nullptr ||
        (length != REPARSE_DATA_BUFFER_HEADER_SIZE && length != REPARSE_GUID_DATA_BUFFER_HEADER_SIZE)) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    REPARSE_DATA_BUFFER record = RecordOf(buffer, length);
    if (record.ReparseDataLength != 0) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    if (record.ReparseTag < LowestValidTag) {
        return STATUS_IO_REPARSE_TAG_INVALID;
    }
    return STATUS_SUCCESS;
}

} // namespace nt

/*
 * Keeps a directory's reparse point as the raw bytes of a file inside that directory. Loading,
 * storing and removing work relative to an open directory descriptor, while ReadReparseRecord
 * starts from a host path; both readers share LoadFrom. The bytes are not validated here beyond a
 * minimum length, so callers check a buffer before storing it.
 */
#include "fs/reparse_record.h"

#include "fs/host_descriptor.h"
#include "fs/host_status.h"
#include "fs/host_transfer.h"
#include "fs/reparse_buffer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nt {
namespace {

// A record is at most one reparse buffer of the largest size NT allows.
constexpr size_t MaximumRecordSize = MAXIMUM_REPARSE_DATA_BUFFER_SIZE;

std::optional<std::vector<UCHAR>> LoadFrom(int record)
{
    std::vector<UCHAR> bytes(MaximumRecordSize);
    ULONG_PTR length = 0;
    // A record too short to hold a tag is no reparse point.
    if (!NT_SUCCESS(ReadHost(record, bytes.data(), MaximumRecordSize, 0, length)) ||
        length < REPARSE_DATA_BUFFER_HEADER_SIZE) {
        // A failed read looks the same to the caller as a missing record.
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace

std::optional<std::vector<UCHAR>> LoadReparseRecord(int directory)
{
    // With O_NOFOLLOW a symbolic link under the record's name fails to open and so counts as no
    // record, as does any other open failure.
    HostDescriptor record(::openat(directory, ReparseRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.IsOpen()) {
        return std::nullopt;
    }
    return LoadFrom(record.Get());
}

NTSTATUS StoreReparseRecord(int directory, const UCHAR* buffer, ULONG length)
{
    // O_TRUNC empties an existing record first, so a shorter replacement leaves no tail of the old
    // bytes.
    HostDescriptor record(
        ::openat(directory, ReparseRecordName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!record.IsOpen()) {
        return StatusFromHostError(errno);
    }
    ULONG_PTR written = 0;
    return WriteHost(record.Get(), buffer, length, 0, written);
}

// Removing a record that does not exist is an error, reported through the host's errno.
NTSTATUS RemoveReparseRecord(int directory)
{
    if (::unlinkat(directory, ReparseRecordName, 0) != 0) {
        return StatusFromHostError(errno);
    }
    return STATUS_SUCCESS;
}

std::optional<std::vector<unsigned char>> ReadReparseRecord(const std::filesystem::path& hostDirectory)
{
    HostDescriptor record(::open((hostDirectory / ReparseRecordName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.IsOpen()) {
        return std::nullopt;
    }
    return LoadFrom(record.Get());
}

} // namespace nt

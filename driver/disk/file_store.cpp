/*
 * Serves a disk from a file or drive through the Zw file services, adding DataOffset to disk
 * offsets on the way. Open comes first, since the other operations use the handle it obtains; it
 * drops an earlier handle before trying. ReadAt takes store offsets without the shift, which lets
 * a mount read the container header separately from the disk's data. Release closes the handle and
 * clears writable_, after which Flush has nothing to do.
 */
#include "driver/disk/file_store.h"

#include "driver/core/object_attributes.h"

namespace {

constexpr ACCESS_MASK ReadOnlyStoreAccess = FILE_GENERIC_READ;                      // 0x120089
constexpr ACCESS_MASK WritableStoreAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE; // 0x12019F
// Delete sharing is left out, so others cannot open the file to delete or rename it while the
// store holds it.
constexpr ULONG StoreShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
// 0x868
constexpr ULONG StoreOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_RANDOM_ACCESS |
                               FILE_NO_INTERMEDIATE_BUFFERING;
static_assert(ReadOnlyStoreAccess == 0x120089 && WritableStoreAccess == 0x12019F && StoreOptions == 0x868);

LARGE_INTEGER FileOffset(ULONGLONG offset)
{
    LARGE_INTEGER place;
    // The cast keeps the bits: an offset of 2^64 - 1 would become -1, which ZwWriteFile takes as
    // an append.
    place.QuadPart = static_cast<LONGLONG>(offset);
    return place;
}

} // namespace

NTSTATUS FileStore::Open(PUNICODE_STRING path, BOOLEAN readOnly, ULONGLONG dataOffset)
{
    Release();
    OBJECT_ATTRIBUTES attributes;
    InitObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK statusBlock;
    NTSTATUS status = ZwCreateFile(BackingHandle.Receive(), readOnly ? ReadOnlyStoreAccess : WritableStoreAccess,
                                   &attributes, &statusBlock, nullptr, 0, StoreShareAccess, FILE_OPEN, StoreOptions,
                                   nullptr, 0);
    // After a failed open writable_ stays FALSE, as Release left it.
    if (NT_SUCCESS(status)) {
        DataOffset = dataOffset;
        writable_ = !readOnly;
    }
    return status;
}

// The handle is synchronous, so the read has finished on return and the local offset may go. It is
// also unbuffered, so offset, length and buffer must suit the device's sector alignment.
NTSTATUS FileStore::ReadAt(ULONGLONG storeOffset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock)
{
    LARGE_INTEGER offset = FileOffset(storeOffset);
    return ZwReadFile(BackingHandle.Get(), nullptr, nullptr, nullptr, statusBlock, buffer, length, &offset, nullptr);
}

BOOLEAN FileStore::QueryDeviceNumber(LONG* number)
{
    STORAGE_DEVICE_NUMBER answer{};
    IO_STATUS_BLOCK statusBlock;
    NTSTATUS status = ZwDeviceIoControlFile(BackingHandle.Get(), nullptr, nullptr, nullptr, &statusBlock,
                                            IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &answer, sizeof answer);
    if (!NT_SUCCESS(status)) {
        // The caller's number is left untouched.
        return FALSE;
    }
    *number = static_cast<LONG>(answer.DeviceNumber);
    return TRUE;
}

NTSTATUS FileStore::Read(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock)
{
    // With DataOffset 0x10000, disk byte 0x200 is read at store byte 0x10200.
    return ReadAt(DataOffset + offset, buffer, length, statusBlock);
}

NTSTATUS FileStore::Write(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock)
{
    LARGE_INTEGER place = FileOffset(DataOffset + offset);
    return ZwWriteFile(BackingHandle.Get(), nullptr, nullptr, nullptr, statusBlock, buffer, length, &place, nullptr);
}

NTSTATUS FileStore::Flush()
{
    // A store opened for reading has no writes of its own to flush, and a closed one has no handle
    // to pass.
    if (!writable_ || !BackingHandle.IsOpen()) {
        return STATUS_SUCCESS;
    }
    IO_STATUS_BLOCK statusBlock;
    return ZwFlushBuffersFile(BackingHandle.Get(), &statusBlock);
}

NTSTATUS FileStore::QueryEmpty(BOOLEAN* empty)
{
    FILE_STANDARD_INFORMATION information;
    IO_STATUS_BLOCK statusBlock;
    NTSTATUS status = ZwQueryInformationFile(BackingHandle.Get(), &statusBlock, &information, sizeof information,
                                             FileStandardInformation);
    if (!NT_SUCCESS(status)) {
        // On failure `empty` is not written, so callers must check the status first.
        return status;
    }
    *empty = information.EndOfFile.QuadPart == 0;
    return STATUS_SUCCESS;
}

VOID FileStore::Release()
{
    BackingHandle.CloseAndClear();
    writable_ = FALSE;
}

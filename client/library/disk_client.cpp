/*
 * Sends reads, writes, flushes and control requests to one disk device through a DeviceHandle. The
 * free functions build the native calls on a raw handle, so code that holds only a HANDLE can use
 * them as well; the class methods pass them handle_.Get(). Open has to succeed before the other
 * requests, and the NTSTATUS of each call goes back to the caller unchanged.
 */
#include "client/library/disk_client.h"
#include "korvane_interface.h"

#include <vector>

std::u16string DiskDeviceLink(ULONG slot)
{
    std::string digits = std::to_string(slot);
    return KORVANE_DISK_LINK_PREFIX + std::u16string(digits.begin(), digits.end());
}

NTSTATUS DiskClient::Open(ULONG slot)
{
    return handle_.Open(DiskDeviceLink(slot));
}

// The offset travels with each call, so nothing here relies on a file position kept by the handle.
// On a failing status the count becomes 0; `transferred` must not be null here, unlike in
// DiskClient::Read.
NTSTATUS ReadDisk(HANDLE disk, uint64_t offset, void* buffer, ULONG length, ULONG_PTR* transferred)
{
    IO_STATUS_BLOCK statusBlock{};
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    NTSTATUS status = NtReadFile(disk, nullptr, nullptr, nullptr, &statusBlock, buffer, length, &position, nullptr);
    *transferred = NT_SUCCESS(status) ? statusBlock.Information : 0;
    return status;
}

NTSTATUS WriteDisk(HANDLE disk, uint64_t offset, const void* buffer, ULONG length, ULONG_PTR* transferred)
{
    IO_STATUS_BLOCK statusBlock{};
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    // NtWriteFile takes a non-const pointer although it only reads the buffer, hence the cast.
    NTSTATUS status = NtWriteFile(disk, nullptr, nullptr, nullptr, &statusBlock, const_cast<void*>(buffer), length,
                                  &position, nullptr);
    *transferred = NT_SUCCESS(status) ? statusBlock.Information : 0;
    return status;
}

NTSTATUS FlushDisk(HANDLE disk)
{
    IO_STATUS_BLOCK statusBlock{};
    return NtFlushBuffersFile(disk, &statusBlock);
}

NTSTATUS DiskClient::Read(uint64_t offset, void* buffer, ULONG length, ULONG_PTR* transferred)
{
    ULONG_PTR moved = 0;
    NTSTATUS status = ReadDisk(handle_.Get(), offset, buffer, length, &moved);
    if (transferred != nullptr) {
        *transferred = moved;
    }
    return status;
}

NTSTATUS DiskClient::Write(uint64_t offset, const void* buffer, ULONG length, ULONG_PTR* transferred)
{
    ULONG_PTR moved = 0;
    NTSTATUS status = WriteDisk(handle_.Get(), offset, buffer, length, &moved);
    if (transferred != nullptr) {
        *transferred = moved;
    }
    return status;
}

NTSTATUS DiskClient::Flush()
{
    return FlushDisk(handle_.Get());
}

NTSTATUS DiskClient::Unmount()
{
    return handle_.Control(IOCTL_SHARE_UNMOUNT, nullptr, 0, nullptr, 0);
}

NTSTATUS DiskClient::CheckMedia()
{
    return handle_.Control(IOCTL_SHARE_CHECK_MEDIA, nullptr, 0, nullptr, 0);
}

NTSTATUS DiskClient::Length(uint64_t* length)
{
    GET_LENGTH_INFORMATION information{};
    NTSTATUS status = handle_.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &information, sizeof information);
    // On failure `length` keeps what the caller had in it.
    if (NT_SUCCESS(status)) {
        *length = static_cast<uint64_t>(information.Length.QuadPart);
    }
    return status;
}

NTSTATUS DiskClient::DeviceName(std::u16string* name)
{
    // This head has room for one character, so a longer name is answered with
    // STATUS_BUFFER_OVERFLOW. NT_SUCCESS counts that as a failure, so the check below lets it
    // through by name.
    MOUNTDEV_NAME head{};
    ULONG_PTR information = 0;
    NTSTATUS status = handle_.Control(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, nullptr, 0, &head, sizeof head, &information);
    if (status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(status)) {
        return status;
    }
    // The first answer tells the length; the second carries the name.
    std::vector<UCHAR> buffer(sizeof(USHORT) + head.NameLength);
    status = handle_.Control(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, nullptr, 0, buffer.data(),
                             static_cast<ULONG>(buffer.size()), &information);
    if (NT_SUCCESS(status)) {
        const auto* answer = reinterpret_cast<const MOUNTDEV_NAME*>(buffer.data());
        // NameLength counts bytes: 48 makes a buffer of 50 above and a name of 24 characters here.
        name->assign(answer->Name, answer->NameLength / sizeof(WCHAR));
    }
    return status;
}

// What a client does with one disk device: read, write, flush, unmount,
// check its media, and ask its geometry, length and name.
#pragma once

#include "client/library/device_handle.h"

#include <string>

std::u16string DiskDeviceLink(ULONG slot);

// A transfer at `offset` on an open disk handle of the calling process;
// `transferred` receives the bytes moved. The flush writes the disk's
// store through.
NTSTATUS ReadDisk(HANDLE disk, uint64_t offset, void* buffer, ULONG length, ULONG_PTR* transferred);
NTSTATUS WriteDisk(HANDLE disk, uint64_t offset, const void* buffer, ULONG length, ULONG_PTR* transferred);
NTSTATUS FlushDisk(HANDLE disk);

class DiskClient {
public:
    NTSTATUS Open(ULONG slot);
    NTSTATUS Close() { return handle_.Close(); }
    HANDLE Handle() const { return handle_.Get(); }

    NTSTATUS Read(uint64_t offset, void* buffer, ULONG length, ULONG_PTR* transferred = nullptr);
    NTSTATUS Write(uint64_t offset, const void* buffer, ULONG length, ULONG_PTR* transferred = nullptr);
    NTSTATUS Flush();

    NTSTATUS Unmount();
    NTSTATUS CheckMedia();
    NTSTATUS Length(uint64_t* length);
    NTSTATUS DeviceName(std::u16string* name);

private:
    DeviceHandle handle_;
};

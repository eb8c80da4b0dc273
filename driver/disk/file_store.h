// A container file or physical drive, opened for the mount, with disk byte
// 0 at DataOffset.
#pragma once

#include "driver/core/kernel_handle.h"
#include "driver/disk/backing_store.h"

class FileStore final : public BackingStore {
public:
    // Opens the file or drive that `path` names, for reading and, unless
    // `readOnly`, writing.
    NTSTATUS Open(PUNICODE_STRING path, BOOLEAN readOnly, ULONGLONG dataOffset);
    // Reads `length` bytes at byte `storeOffset` of the file, wherever the
    // disk's data lies.
    NTSTATUS ReadAt(ULONGLONG storeOffset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock);
    // The device number of the drive the store is; false when it answers none.
    BOOLEAN QueryDeviceNumber(LONG* number);

    NTSTATUS Read(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock) override;
    NTSTATUS Write(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock) override;
    NTSTATUS Flush() override;
    NTSTATUS QueryEmpty(BOOLEAN* empty) override;
    VOID Release() override;

private:
    KernelHandle BackingHandle;
    ULONGLONG DataOffset = 0;
    BOOLEAN writable_ = FALSE;
};

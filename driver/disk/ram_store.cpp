/*
 * Keeps a whole disk in one non-paged block, so transfers are plain copies that finish before
 * returning. Read and Write do not check the range: the caller must first prove it lies within the
 * allocated size, as BeginTransfer does against DiskSize.
 */
#include "driver/disk/ram_store.h"

#include "driver/core/pool_buffer.h"

NTSTATUS RamStore::Allocate(ULONGLONG size)
{
    Release();
    RamBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(size), DriverPoolTag));
    if (RamBuffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    size_ = static_cast<SIZE_T>(size);
    // Pool memory arrives with old contents, which a new disk would otherwise show to its readers.
    RtlZeroMemory(RamBuffer, size_);
    return STATUS_SUCCESS;
}

NTSTATUS RamStore::Read(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock)
{
    if (RamBuffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(buffer, RamBuffer + offset, length);
    statusBlock->Status = STATUS_SUCCESS;
    // A smaller count would make ReadSectors stop early.
    statusBlock->Information = length;
    return STATUS_SUCCESS;
}

NTSTATUS RamStore::Write(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock)
{
    if (RamBuffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(RamBuffer + offset, buffer, length);
    statusBlock->Status = STATUS_SUCCESS;
    statusBlock->Information = length;
    return STATUS_SUCCESS;
}

NTSTATUS RamStore::Flush()
{
    // The block is the only storage, so there is nothing to write out.
    return STATUS_SUCCESS;
}

NTSTATUS RamStore::QueryEmpty(BOOLEAN* empty)
{
    *empty = FALSE;
    return STATUS_SUCCESS;
}

VOID RamStore::Release()
{
    // size_ tells how much to wipe, so it is cleared afterwards.
    WipeAndFreePoolBlock(RamBuffer, size_);
    RamBuffer = nullptr;
    size_ = 0;
}

// A RAM disk: one block of non-paged pool holding the whole disk.
#pragma once

#include "driver/disk/backing_store.h"

class RamStore final : public BackingStore {
public:
    ~RamStore() { Release(); }

    // A zeroed block of `size` bytes, which the caller has bounded.
    NTSTATUS Allocate(ULONGLONG size);

    NTSTATUS Read(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock) override;
    NTSTATUS Write(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock) override;
    NTSTATUS Flush() override;
    NTSTATUS QueryEmpty(BOOLEAN* empty) override;
    VOID Release() override;

private:
    PUCHAR RamBuffer = nullptr;
    SIZE_T size_ = 0;
};

// Where a mounted disk's bytes live. Offsets are disk offsets; each store
// knows where disk byte 0 lies in it. A slot's stores are used by its
// worker thread only.
#pragma once

#include "ntkernel.h"

class BackingStore {
public:
    // Move `length` bytes at disk offset `offset`; the status block receives
    // the outcome and the number of bytes moved.
    virtual NTSTATUS Read(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock) = 0;
    virtual NTSTATUS Write(ULONGLONG offset, PVOID buffer, ULONG length, PIO_STATUS_BLOCK statusBlock) = 0;
    // Makes what was written durable; a store with nothing to do succeeds.
    virtual NTSTATUS Flush() = 0;
    // Whether the store has become empty, as a truncated file has.
    virtual NTSTATUS QueryEmpty(BOOLEAN* empty) = 0;
    // Lets the store go, its contents wiped where the store is ours.
    virtual VOID Release() = 0;

protected:
    BackingStore() = default;
    ~BackingStore() = default;
    BackingStore(const BackingStore&) = delete;
    BackingStore& operator=(const BackingStore&) = delete;
};

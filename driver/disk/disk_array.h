// The ten disk slots and the object directory their devices live in.
#pragma once

#include "driver/core/kernel_handle.h"
#include "driver/disk/disk_device.h"
#include "korvane_interface.h"

class DiskArray {
public:
    DiskArray();
    ~DiskArray();
    DiskArray(const DiskArray&) = delete;
    DiskArray& operator=(const DiskArray&) = delete;

    NTSTATUS CreateDisks();
    VOID DestroyDisks();
    ULONG SlotCount() const { return DiskSlotCount; }
    DiskDevice* GetSlot(ULONG index);

    KernelHandle DirectoryHandle;

private:
    DiskDevice slots_[DiskSlotCount];
};

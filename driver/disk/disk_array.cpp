/*
 * Creates the object directory first and then starts the slots whose devices live in it; shutdown
 * stops the slots before closing the directory. One working slot is enough for success. The
 * constructor and destructor publish and withdraw the array's global pointer.
 */
#include "driver/disk/disk_array.h"

#include "driver/core/driver_globals.h"
#include "driver/core/object_attributes.h"
#include "korvane_interface.h"

DiskArray::DiskArray()
{
    Globals.Disks = this;
}

DiskArray::~DiskArray()
{
    // The test precedes the decrement, so the unsigned index runs from 9 down to 0 without
    // wrapping.
    for (ULONG index = DiskSlotCount; index-- > 0;) {
        slots_[index].ReleaseNames();
    }
    DirectoryHandle.CloseAndClear();
    Globals.Disks = nullptr;
}

NTSTATUS DiskArray::CreateDisks()
{
    UNICODE_STRING directoryName = RTL_CONSTANT_STRING(KORVANE_DIRECTORY_NAME);
    OBJECT_ATTRIBUTES attributes;
    InitObjectAttributes(&attributes, &directoryName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    NTSTATUS status = ZwCreateDirectoryObject(DirectoryHandle.Receive(), DIRECTORY_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG started = 0;
    for (ULONG index = 0; index < DiskSlotCount; ++index) {
        if (NT_SUCCESS(slots_[index].StartSlot(index))) {
            ++started;
        }
    }
    // A failed start means DestroyDisks is not called for this array, so the directory is closed
    // here.
    if (started == 0) {
        DirectoryHandle.CloseAndClear();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

VOID DiskArray::DestroyDisks()
{
    for (ULONG index = 0; index < DiskSlotCount; ++index) {
        slots_[index].StopSlot();
    }
    DirectoryHandle.CloseAndClear();
}

DiskDevice* DiskArray::GetSlot(ULONG index)
{
    return index < DiskSlotCount ? &slots_[index] : nullptr;
}

// What a disk slot answers about itself through its disk device.
#pragma once

#include <cstdint>

#include "client/windows/driver_device.h"

#include <windows.h>

struct SlotState {
    // The Win32 error of opening the slot's disk, 0 when it opened: a
    // driver that is not loaded has no disk to open.
    DWORD openError = 0;
    bool mounted = false;
    bool readOnly = false;
    uint64_t size = 0;
};

// Opens the disk of `slot` into `disk` and asks it its state.
SlotState QuerySlot(uint32_t slot, DriverDevice& disk);

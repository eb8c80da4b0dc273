// What a control-device handle remembers of the mount made through it.
#pragma once

#include "ntkernel.h"

struct ShareHandleRecord {
    ULONG SlotIndex;
    BOOLEAN UnmountOnClose;
    // The slot's serial of that mount: closing the handle unmounts only it.
    ULONG64 MountSerial;
};

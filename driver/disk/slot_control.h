// What the control device and a slot exchange beyond the client interface.
// It stays inside the driver: user mode cannot send an internal device
// control, so the guarded unmount is not a request a client could forge,
// and only a kernel-mode requester is given a mount's serial.
#pragma once

#include "korvane_interface.h"

// Internal device control: unmount the slot only while it still holds the
// mount with the serial in the input.
constexpr ULONG IOCTL_SHARE_UNMOUNT_SERIAL = CTL_CODE(FILE_DEVICE_KORVANE_SHARE, 0x106, METHOD_BUFFERED,
                                                      FILE_READ_ACCESS);

// A mount's answer to a kernel-mode requester whose output holds it: the
// slot, and the serial that tells this mount from every other of the slot.
struct MountAnswer {
    ULONG SlotIndex;
    ULONG Reserved;
    ULONG64 MountSerial;
};

static_assert(sizeof(MountAnswer) == 16);

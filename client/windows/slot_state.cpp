#include "client/windows/slot_state.h"

#include <winioctl.h>

SlotState QuerySlot(uint32_t slot, DriverDevice& disk)
{
    SlotState state;
    state.openError = disk.OpenDisk(slot);
    if (state.openError != 0) {
        return state;
    }
    // An idle slot answers every disk query with "no media".
    GET_LENGTH_INFORMATION length{};
    state.mounted = disk.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length) == 0;
    if (state.mounted) {
        state.size = static_cast<uint64_t>(length.Length.QuadPart);
        state.readOnly = disk.Control(IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0) == ERROR_WRITE_PROTECT;
    }
    return state;
}

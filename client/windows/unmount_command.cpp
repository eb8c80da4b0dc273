// korvane unmount on Windows: has the driver unmount a slot, named by its
// number or by the drive letter or directory it is mounted on.
#include <iostream>

#include "client/cli/command.h"
#include "client/windows/driver_device.h"
#include "client/windows/driver_failure.h"
#include "client/windows/mount_point.h"
#include "client/windows/slot_state.h"
#include "korvane_interface.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "unmount",
        "SLOT|X:|DIR",
        "Has the korvane driver unmount the disk of slot SLOT (0 to 9, as korvane list shows it), or the disk "
        "mounted on the drive letter X: or the directory DIR. The driver flushes the container and removes the "
        "mount point.\n",
        {},
        {},
        {{0}, {1}, {2}, {3}, {5}, {6}},
    };
    return spec;
}

int SlotNamed(const std::string& operand)
{
    if (operand.size() == 1 && operand[0] >= '0' && operand[0] < char('0' + DiskSlotCount)) {
        return operand[0] - '0';
    }
    const int slot = SlotOfMountPoint(operand);
    if (slot < 0) {
        throw ClientError(ClientFault::MissingFile, operand + " is no slot number and no mount point of a disk");
    }
    return slot;
}

int RunUnmount(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give a slot, a drive letter or a directory (korvane unmount --help)");
    }
    const int slot = SlotNamed(options.operands[0]);
    // The handle that asks the slot's state is the one that unmounts it.
    DriverDevice disk;
    const SlotState state = QuerySlot(static_cast<uint32_t>(slot), disk);
    if (state.openError != 0) {
        throw DriverMissing(state.openError);
    }
    if (!state.mounted) {
        throw ClientError(ClientFault::MissingFile, "slot " + std::to_string(slot) + " is not mounted");
    }
    if (const DWORD error = disk.Control(IOCTL_SHARE_UNMOUNT, nullptr, 0, nullptr, 0); error != 0) {
        throw DriverRefused(error, "unmount slot " + std::to_string(slot));
    }
    streams.Out << "unmounted slot " << slot << "\n";
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "unmount a disk of the driver", RunUnmount});

} // namespace

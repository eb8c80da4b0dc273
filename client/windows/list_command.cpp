// korvane list on Windows: the driver's slots that hold a disk.
#include <iostream>

#include "client/cli/command.h"
#include "client/container/size_text.h"
#include "client/windows/driver_device.h"
#include "client/windows/driver_failure.h"
#include "client/windows/mount_point.h"
#include "client/windows/slot_state.h"
#include "korvane_interface.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "list",
        "",
        "Lists the slots of the korvane driver that hold a disk: the slot, the disk's size, whether it is "
        "read-only, and the drive letters that lead to it.\n",
        {},
        {},
        {{0}, {2}, {6}},
    };
    return spec;
}

int RunList(const OptionList& options, CommandStreams& streams)
{
    if (!options.operands.empty()) {
        throw ClientError(ClientFault::Usage, "korvane list takes no operands");
    }
    const SlotLetters letters = DriveLettersBySlot();
    uint32_t present = 0;
    DWORD lastError = 0;
    for (uint32_t slot = 0; slot < DiskSlotCount; ++slot) {
        DriverDevice disk;
        const SlotState state = QuerySlot(slot, disk);
        if (state.openError != 0) {
            lastError = state.openError;
            continue;
        }
        ++present;
        if (!state.mounted) {
            continue;
        }
        const std::string& on = letters[slot];
        streams.Out << "slot " << slot << ": \\\\.\\KorvaneShare_" << slot << ", " << DescribeSize(state.size) << " ("
                    << state.size << " bytes), " << (state.readOnly ? "read-only" : "read-write")
                    << (on.empty() ? "" : ", on " + on) << "\n";
    }
    if (present == 0) {
        throw DriverMissing(lastError);
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "list the driver's mounted disks", RunList});

} // namespace

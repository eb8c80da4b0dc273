// korvane mount on Windows: unlocks a container and hands the driver its
// mount record through the control device, optionally with a drive letter
// or a directory that the driver makes the disk's mount point.
#include <cstring>
#include <iostream>
#include <sstream>

#include "client/cli/command.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/container_unlock.h"
#include "client/container/host_crypto.h"
#include "client/library/mount_options.h"
#include "client/windows/driver_device.h"
#include "client/windows/driver_failure.h"
#include "client/windows/mount_point.h"
#include "client/windows/wide_text.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "mount",
        "CONTAINER [X:|DIR]",
        "Unlocks CONTAINER and has the korvane driver mount its disk on the first free slot, as "
        "\\\\.\\KorvaneShare_N. With a drive letter X: or a directory DIR the driver also makes the disk's mount "
        "point there. The disk stays mounted after the command ends (korvane unmount unmounts it), unless "
        "--unmount-on-close is given.\n",
        Joined({{"--read-only", 0, nullptr, "mount read-only (also when CONTAINER is a read-only\nfile)"},
                {"--unmount-on-close", 0, nullptr,
                 "keep running until standard input ends or the\nprogram is stopped (Ctrl+C), then unmount"},
                QuietOption},
               SecretOptions(false)),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {5}, {6}},
    };
    return spec;
}

bool ReadOnlyFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WideText(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The record for the driver; the caller wipes its key.
MountRequest RecordFor(const UnlockedContainer& container, const OptionList& options, bool readOnly)
{
    MountOptions mount;
    const std::wstring backing = NtPathOf(container.path);
    mount.backingPath.assign(backing.begin(), backing.end());
    mount.readOnly = readOnly;
    mount.diskSize = container.header.diskSize;
    mount.dataOffset = container.header.dataOffset;
    mount.headerOffset = 0;
    mount.cipherType = container.header.cipherType;
    mount.key.assign(container.key.Data(), container.key.Data() + container.key.Size());
    if (options.operands.size() == 2) {
        const std::wstring point = MountPointPath(options.operands[1]);
        mount.mountPoint.assign(point.begin(), point.end());
    }
    mount.unmountOnClose = options.Has("--unmount-on-close");
    MountRequest request{};
    std::string error;
    const bool built = BuildMountRequest(mount, request, error);
    WipeBytes(mount.key.data(), mount.key.size());
    if (!built) {
        throw ClientError(ClientFault::Usage, error);
    }
    return request;
}

void Show(const std::string& text, const OptionList& options, CommandStreams& streams)
{
    if (!Quiet(options)) {
        streams.Out << text << std::flush;
    }
}

int RunMount(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.empty() || options.operands.size() > 2) {
        throw ClientError(ClientFault::Usage,
                          "give a container and optionally a drive letter or directory (korvane mount --help)");
    }
    const UnlockedContainer container = UnlockContainer(options.operands[0], SecretFrom(options));
    const bool readOnly = options.Has("--read-only") || ReadOnlyFile(container.path);
    MountRequest request = RecordFor(container, options, readOnly);
    DriverDevice control;
    if (const DWORD error = control.OpenControl(); error != 0) {
        WipeBytes(request.Key, sizeof request.Key);
        throw DriverMissing(error);
    }
    // The slot writes its number over the record's first bytes.
    DWORD returned = 0;
    const DWORD error = control.Control(IOCTL_SHARE_MOUNT, &request, sizeof request, &request, sizeof(ULONG),
                                        &returned);
    WipeBytes(request.Key, sizeof request.Key);
    if (error != 0) {
        throw DriverRefused(error, "mount " + container.path);
    }
    ULONG slot = 0;
    std::memcpy(&slot, &request, sizeof slot);
    std::ostringstream shown;
    shown << "mounted " << container.path << " on slot " << slot << " (\\\\.\\KorvaneShare_" << slot
          << (options.operands.size() == 2 ? ", at " + options.operands[1] : "") << (readOnly ? ", read-only" : "")
          << ")\n";
    if (!options.Has("--unmount-on-close")) {
        shown << "korvane unmount " << (options.operands.size() == 2 ? options.operands[1] : std::to_string(slot))
              << " unmounts it\n";
        Show(shown.str(), options, streams);
        return ExitSuccess;
    }
    shown << "it is unmounted when standard input ends or this program is stopped\n";
    Show(shown.str(), options, streams);
    // Closing the handle that mounted is what unmounts; an ended process
    // closes it as well.
    for (std::string line; std::getline(streams.In, line);) {
    }
    control.Close();
    Show("unmounted slot " + std::to_string(slot) + "\n", options, streams);
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "mount a container's disk through the driver", RunMount});

} // namespace

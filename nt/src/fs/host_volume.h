// A volume mapped to a host directory. Names below it are host names: the
// host compares them case-sensitively, whatever OBJ_CASE_INSENSITIVE says.
// Host symbolic links inside the volume are not followed.
#pragma once

#include "fs/host_device.h"
#include "fs/volume_path.h"

#include <sys/stat.h>

namespace nt {

class HostVolume final : public HostDevice {
public:
    HostVolume(HostFileRegistry& registry, OpenFileTable& openFiles, HostDescriptor root)
        : HostDevice(registry, openFiles), root_(std::move(root))
    {
    }

protected:
    NTSTATUS Create(IRP& irp, IO_STACK_LOCATION& stack) override;
    NTSTATUS CheckTransfer(const FILE_OBJECT& file, const OpenFile& open, LONGLONG offset, ULONG length) override;
    NTSTATUS QueryStandard(const OpenFile& open, FILE_STANDARD_INFORMATION& information) override;
    NTSTATUS FileSystemControl(IRP& irp, IO_STACK_LOCATION& stack) override;

private:
    // Opens the directory that holds the last component.
    NTSTATUS OpenParent(const FILE_OBJECT& file, const VolumePath& path, HostDescriptor& parent);
    NTSTATUS OpenExisting(FILE_OBJECT& file, int parent, const std::string& leaf, const struct ::stat& existing,
                          ULONG disposition, ULONG options, ULONG_PTR& information);
    NTSTATUS CreateNew(FILE_OBJECT& file, int parent, const std::string& leaf, ULONG options, ULONG_PTR& information);
    NTSTATUS SetReparsePoint(const FILE_OBJECT& file, const OpenFile& open, const UCHAR* buffer, ULONG length);
    NTSTATUS GetReparsePoint(const OpenFile& open, UCHAR* buffer, ULONG length, ULONG_PTR& information);
    NTSTATUS DeleteReparsePoint(const FILE_OBJECT& file, const OpenFile& open, const UCHAR* buffer, ULONG length);

    HostDescriptor root_;
};

} // namespace nt

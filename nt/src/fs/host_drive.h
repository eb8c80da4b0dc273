// A physical drive backed by a host file or block device. Like a disk, it
// transfers whole sectors within its length only; it is opened as a whole,
// with no name beyond it.
#pragma once

#include "fs/host_device.h"
#include "nt/host_storage.h"

#include <string>

namespace nt {

class HostDrive final : public HostDevice {
public:
    HostDrive(HostFileRegistry& registry, OpenFileTable& openFiles, ULONG number, std::string hostPath,
              PhysicalDriveOptions options)
        : HostDevice(registry, openFiles), number_(number), hostPath_(std::move(hostPath)), options_(options)
    {
    }

protected:
    NTSTATUS Create(IRP& irp, IO_STACK_LOCATION& stack) override;
    NTSTATUS CheckTransfer(const FILE_OBJECT& file, const OpenFile& open, LONGLONG offset, ULONG length) override;
    NTSTATUS QueryStandard(const OpenFile& open, FILE_STANDARD_INFORMATION& information) override;
    NTSTATUS DeviceControl(IRP& irp, IO_STACK_LOCATION& stack) override;

private:
    ULONG number_;
    std::string hostPath_;
    PhysicalDriveOptions options_;
};

} // namespace nt

// A device of the platform's host storage driver: a volume mapped to a host
// directory, or a physical drive backed by a host file or block device. The
// driver's one dispatch routine hands every request to the device's Serve,
// which completes it at once: host storage never leaves a request pending.
#pragma once

#include "fs/host_file_registry.h"
#include "fs/open_file_table.h"
#include "ntkernel.h"

#include <atomic>

namespace nt {

class HostDevice {
public:
    HostDevice(HostFileRegistry& registry, OpenFileTable& openFiles) : registry_(registry), openFiles_(openFiles) {}
    virtual ~HostDevice() = default;
    HostDevice(const HostDevice&) = delete;
    HostDevice& operator=(const HostDevice&) = delete;

    // Ties the device object to this device; its extension holds the pointer.
    void Bind(PDEVICE_OBJECT device);
    PDEVICE_OBJECT Object() const { return device_; }

    // The storage is gone: every later request but cleanup and close answers
    // STATUS_DEVICE_DOES_NOT_EXIST.
    void Vanish() { vanished_ = true; }

    // Carries out one request; the caller completes it with the result.
    NTSTATUS Serve(IRP& irp, IO_STACK_LOCATION& stack);

    // The dispatch routine of every major function of the host storage driver.
    static NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp);

protected:
    virtual NTSTATUS Create(IRP& irp, IO_STACK_LOCATION& stack) = 0;
    // What the device demands of a transfer beyond a valid offset.
    virtual NTSTATUS CheckTransfer(const FILE_OBJECT& file, const OpenFile& open, LONGLONG offset, ULONG length) = 0;
    virtual NTSTATUS QueryStandard(const OpenFile& open, FILE_STANDARD_INFORMATION& information) = 0;
    virtual NTSTATUS FileSystemControl(IRP& irp, IO_STACK_LOCATION& stack);
    virtual NTSTATUS DeviceControl(IRP& irp, IO_STACK_LOCATION& stack);

    // The two halves of a successful create: the open's identity and share
    // access are checked first, so that nothing (an overwrite, say) touches
    // the file before the open is admitted; then the open is hung on the file
    // object. RevokeOpen undoes an admission that a later step failed.
    NTSTATUS AdmitOpen(const FILE_OBJECT& file, int descriptor, HostFileId& id);
    void RevokeOpen(const FILE_OBJECT& file, const HostFileId& id) { registry_.Release(id, file); }
    void Attach(FILE_OBJECT& file, HostDescriptor descriptor, const HostFileId& id, bool directory);

private:
    NTSTATUS Transfer(IRP& irp, IO_STACK_LOCATION& stack, bool write);
    NTSTATUS Flush(IO_STACK_LOCATION& stack);
    NTSTATUS QueryInformation(IRP& irp, IO_STACK_LOCATION& stack);
    void Cleanup(IO_STACK_LOCATION& stack);
    void Close(IO_STACK_LOCATION& stack);

    HostFileRegistry& registry_;
    OpenFileTable& openFiles_;
    PDEVICE_OBJECT device_ = nullptr;
    std::atomic<bool> vanished_{false};
};

} // namespace nt

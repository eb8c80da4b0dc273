// The owner of every device the driver creates: one virtual handler per
// major function code, a default answer, and the dispatch between them.
#pragma once

#include "ntkernel.h"

class DeviceBase;

// The extension of every device of the driver.
struct DeviceExtensionRecord {
    BOOLEAN Ready;
    DeviceBase* Owner;
};

class DeviceBase {
public:
    DeviceBase() = default;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    NTSTATUS CreateDevice(PDRIVER_OBJECT driverObject, PUNICODE_STRING deviceName, PUNICODE_STRING linkName,
                          ULONG deviceType, ULONG characteristics, BOOLEAN exclusive,
                          PUNICODE_STRING securityDescriptor);
    VOID DeleteDevice(PUNICODE_STRING linkName);
    NTSTATUS RegisterShutdown();
    VOID UnregisterShutdown();
    PDEVICE_OBJECT GetDeviceObject() const { return DeviceObject; }

    // In major function code order, 0 to 27.
    virtual NTSTATUS OnCreate(PIRP& request);
    virtual NTSTATUS OnCreateNamedPipe(PIRP& request);
    virtual NTSTATUS OnClose(PIRP& request);
    virtual NTSTATUS OnRead(PIRP& request);
    virtual NTSTATUS OnWrite(PIRP& request);
    virtual NTSTATUS OnQueryInformation(PIRP& request);
    virtual NTSTATUS OnSetInformation(PIRP& request);
    virtual NTSTATUS OnQueryEa(PIRP& request);
    virtual NTSTATUS OnSetEa(PIRP& request);
    virtual NTSTATUS OnFlushBuffers(PIRP& request);
    virtual NTSTATUS OnQueryVolumeInformation(PIRP& request);
    virtual NTSTATUS OnSetVolumeInformation(PIRP& request);
    virtual NTSTATUS OnDirectoryControl(PIRP& request);
    virtual NTSTATUS OnFileSystemControl(PIRP& request);
    virtual NTSTATUS OnDeviceControl(PIRP& request);
    virtual NTSTATUS OnInternalDeviceControl(PIRP& request);
    virtual NTSTATUS OnShutdown(PIRP& request);
    virtual NTSTATUS OnLockControl(PIRP& request);
    virtual NTSTATUS OnCleanup(PIRP& request);
    virtual NTSTATUS OnCreateMailslot(PIRP& request);
    virtual NTSTATUS OnQuerySecurity(PIRP& request);
    virtual NTSTATUS OnSetSecurity(PIRP& request);
    virtual NTSTATUS OnPower(PIRP& request);
    virtual NTSTATUS OnSystemControl(PIRP& request);
    virtual NTSTATUS OnDeviceChange(PIRP& request);
    virtual NTSTATUS OnQueryQuota(PIRP& request);
    virtual NTSTATUS OnSetQuota(PIRP& request);
    virtual NTSTATUS OnPnp(PIRP& request);
    virtual NTSTATUS DefaultHandler(PIRP& request);
    virtual NTSTATUS Dispatch(PIRP& request);

    // Completes with success and information 0, without boost.
    NTSTATUS CompleteSuccess(PIRP& request);

protected:
    // Not virtual: these objects live in the driver's root block and are
    // never deleted through a base pointer.
    ~DeviceBase() = default;

    PDEVICE_OBJECT DeviceObject = nullptr;
};

using DeviceHandler = NTSTATUS (DeviceBase::*)(PIRP& request);
extern const DeviceHandler HandlerTable[IRP_MJ_MAXIMUM_FUNCTION + 1];

NTSTATUS NTAPI DispatchEntry(PDEVICE_OBJECT deviceObject, PIRP irp);
VOID InstallDispatchEntry(PDRIVER_OBJECT driverObject);
// Completes a request with the given status and information, without boost.
NTSTATUS CompleteRequest(PIRP request, NTSTATUS status, ULONG_PTR information);

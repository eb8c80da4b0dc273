/*
 * Creates the driver's devices and routes their requests to the objects that own them.
 * CreateDevice points the driver's whole dispatch table at DispatchEntry and stores the owner in
 * the device extension. DispatchEntry reads the owner back from there, and Dispatch picks the
 * handler by major function code. Handlers that a class does not override end in DefaultHandler,
 * which completes the request as not implemented.
 */
#include "driver/core/device_base.h"

#include "driver/core/driver_globals.h"

// Indexed by major function code, so the order must match the codes: entry 14,
// IRP_MJ_DEVICE_CONTROL, is OnDeviceControl. The entries point to virtual functions, so a call
// through them reaches the override of the derived class.
const DeviceHandler HandlerTable[IRP_MJ_MAXIMUM_FUNCTION + 1] = {
    &DeviceBase::OnCreate,
    &DeviceBase::OnCreateNamedPipe,
    &DeviceBase::OnClose,
    &DeviceBase::OnRead,
    &DeviceBase::OnWrite,
    &DeviceBase::OnQueryInformation,
    &DeviceBase::OnSetInformation,
    &DeviceBase::OnQueryEa,
    &DeviceBase::OnSetEa,
    &DeviceBase::OnFlushBuffers,
    &DeviceBase::OnQueryVolumeInformation,
    &DeviceBase::OnSetVolumeInformation,
    &DeviceBase::OnDirectoryControl,
    &DeviceBase::OnFileSystemControl,
    &DeviceBase::OnDeviceControl,
    &DeviceBase::OnInternalDeviceControl,
    &DeviceBase::OnShutdown,
    &DeviceBase::OnLockControl,
    &DeviceBase::OnCleanup,
    &DeviceBase::OnCreateMailslot,
    &DeviceBase::OnQuerySecurity,
    &DeviceBase::OnSetSecurity,
    &DeviceBase::OnPower,
    &DeviceBase::OnSystemControl,
    &DeviceBase::OnDeviceChange,
    &DeviceBase::OnQueryQuota,
    &DeviceBase::OnSetQuota,
    &DeviceBase::OnPnp,
};

NTSTATUS CompleteRequest(PIRP request, NTSTATUS status, ULONG_PTR information)
{
    request->IoStatus.Information = information;
    request->IoStatus.Status = status;
    IoCompleteRequest(request, IO_NO_INCREMENT);
    // The status comes from the argument because the request may already be freed once it is
    // completed.
    return status;
}

VOID InstallDispatchEntry(PDRIVER_OBJECT driverObject)
{
    if (Globals.DispatchInstalled) {
        return;
    }
    // Every CreateDevice call comes through here, but only the first fills the table, before its
    // device exists.
    Globals.DispatchInstalled = TRUE;
    for (ULONG code = 0; code <= IRP_MJ_MAXIMUM_FUNCTION; ++code) {
        driverObject->MajorFunction[code] = DispatchEntry;
    }
}

NTSTATUS NTAPI DispatchEntry(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* record = static_cast<DeviceExtensionRecord*>(deviceObject->DeviceExtension);
    // A new extension is zero-filled, so a request that arrives before creation has finished fails
    // this test and is completed here instead of reaching a half-built owner.
    if (record != nullptr && record->Ready && record->Owner != nullptr) {
        return record->Owner->Dispatch(irp);
    }
    return CompleteRequest(irp, STATUS_NOT_IMPLEMENTED, 0);
}

// On success DeviceObject is set and the device answers through this object, which must therefore
// outlive it. On failure DeviceObject is null and no device remains.
NTSTATUS DeviceBase::CreateDevice(PDRIVER_OBJECT driverObject, PUNICODE_STRING deviceName, PUNICODE_STRING linkName,
                                  ULONG deviceType, ULONG characteristics, BOOLEAN exclusive,
                                  PUNICODE_STRING securityDescriptor)
{
    InstallDispatchEntry(driverObject);
    NTSTATUS status;
    if (securityDescriptor != nullptr) {
        status = IoCreateDeviceSecure(driverObject, sizeof(DeviceExtensionRecord), deviceName, deviceType,
                                      characteristics, exclusive, securityDescriptor, nullptr, &DeviceObject);
    } else {
        status = IoCreateDevice(driverObject, sizeof(DeviceExtensionRecord), deviceName, deviceType, characteristics,
                                exclusive, &DeviceObject);
    }
    if (!NT_SUCCESS(status)) {
        DeviceObject = nullptr;
        return status;
    }
    auto* record = static_cast<DeviceExtensionRecord*>(DeviceObject->DeviceExtension);
    record->Owner = this;
    record->Ready = FALSE;
    // The link is optional: a null or empty name creates the device without one.
    if (linkName != nullptr && linkName->Buffer != nullptr && linkName->Length != 0) {
        NTSTATUS linkStatus = IoCreateSymbolicLink(linkName, deviceName);
        if (!NT_SUCCESS(linkStatus)) {
            // A device whose link cannot be made is removed again, so the caller has nothing to
            // clean up.
            IoDeleteDevice(DeviceObject);
            DeviceObject = nullptr;
            return linkStatus;
        }
    }
    // Set last, since from here on DispatchEntry passes requests to the owner.
    record->Ready = TRUE;
    return status;
}

// The link name is not remembered, so the caller passes the one used at creation. A second call,
// or one after a failed creation, does nothing.
VOID DeviceBase::DeleteDevice(PUNICODE_STRING linkName)
{
    if (DeviceObject == nullptr) {
        return;
    }
    if (linkName != nullptr && linkName->Buffer != nullptr && linkName->Length != 0) {
        IoDeleteSymbolicLink(linkName);
    }
    IoDeleteDevice(DeviceObject);
    DeviceObject = nullptr;
}

// Needs a created device. The system then sends it a shutdown request, which arrives at
// OnShutdown; undo the registration before DeleteDevice clears the pointer.
NTSTATUS DeviceBase::RegisterShutdown()
{
    return IoRegisterShutdownNotification(DeviceObject);
}

VOID DeviceBase::UnregisterShutdown()
{
    IoUnregisterShutdownNotification(DeviceObject);
}

NTSTATUS DeviceBase::Dispatch(PIRP& request)
{
    UCHAR major = IoGetCurrentIrpStackLocation(request)->MajorFunction;
    // No range check is needed: the I/O manager has already used the same code to index the
    // driver's table of equal size.
    return (this->*HandlerTable[major])(request);
}

// Being virtual, one override changes the answer of every handler that is not itself overridden.
NTSTATUS DeviceBase::DefaultHandler(PIRP& request)
{
    return CompleteRequest(request, STATUS_NOT_IMPLEMENTED, 0);
}

NTSTATUS DeviceBase::CompleteSuccess(PIRP& request)
{
    return CompleteRequest(request, STATUS_SUCCESS, 0);
}

// Every handler answers through DefaultHandler unless a class overrides it.
#define FORWARD_TO_DEFAULT(handler)                                                                                    \
    NTSTATUS DeviceBase::handler(PIRP& request)                                                                        \
    {                                                                                                                  \
        return DefaultHandler(request);                                                                                \
    }
// A new handler needs its declaration, its place in HandlerTable and a line here.
FORWARD_TO_DEFAULT(OnCreate)
FORWARD_TO_DEFAULT(OnCreateNamedPipe)
FORWARD_TO_DEFAULT(OnClose)
FORWARD_TO_DEFAULT(OnRead)
FORWARD_TO_DEFAULT(OnWrite)
FORWARD_TO_DEFAULT(OnQueryInformation)
FORWARD_TO_DEFAULT(OnSetInformation)
FORWARD_TO_DEFAULT(OnQueryEa)
FORWARD_TO_DEFAULT(OnSetEa)
FORWARD_TO_DEFAULT(OnFlushBuffers)
FORWARD_TO_DEFAULT(OnQueryVolumeInformation)
FORWARD_TO_DEFAULT(OnSetVolumeInformation)
FORWARD_TO_DEFAULT(OnDirectoryControl)
FORWARD_TO_DEFAULT(OnFileSystemControl)
FORWARD_TO_DEFAULT(OnDeviceControl)
FORWARD_TO_DEFAULT(OnInternalDeviceControl)
FORWARD_TO_DEFAULT(OnShutdown)
FORWARD_TO_DEFAULT(OnLockControl)
FORWARD_TO_DEFAULT(OnCleanup)
FORWARD_TO_DEFAULT(OnCreateMailslot)
FORWARD_TO_DEFAULT(OnQuerySecurity)
FORWARD_TO_DEFAULT(OnSetSecurity)
FORWARD_TO_DEFAULT(OnPower)
FORWARD_TO_DEFAULT(OnSystemControl)
FORWARD_TO_DEFAULT(OnDeviceChange)
FORWARD_TO_DEFAULT(OnQueryQuota)
FORWARD_TO_DEFAULT(OnSetQuota)
FORWARD_TO_DEFAULT(OnPnp)
#undef FORWARD_TO_DEFAULT

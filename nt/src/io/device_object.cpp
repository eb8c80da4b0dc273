/*
 * Creates and deletes device objects and sets up the driver objects that own them. Both creation
 * calls end in CreateDevice, which builds the object, names it and then links it at the head of
 * its driver's list. IoDeleteDevice undoes this: it marks the device deleted, unlinks it, removes
 * its name and drops the reference from creation. One lock guards the device lists of all drivers,
 * and DevicesOf takes its references under it.
 */
#include "io/device_object.h"

#include "ke/kernel_state.h"
#include "ob/directory.h"
#include "ob/name_lookup.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <mutex>

namespace nt {
namespace {

// The IRP may be gone once it is completed, so the status is returned as a constant and not read
// back from it.
NTSTATUS NTAPI InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

std::mutex& DeviceListLock()
{
    static std::mutex lock;
    return lock;
}

NTSTATUS CreateDevice(PDRIVER_OBJECT driverObject, ULONG extensionSize, PUNICODE_STRING deviceName,
                      DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive,
                      const SecurityDescriptor& security, PDEVICE_OBJECT* deviceObject)
{
    auto state = std::make_unique<DeviceState>();
    state->security = security;
    // The array starts zeroed and belongs to the device's state, so it lives as long as the object
    // does. A size of zero still allocates one byte, but the driver sees a null DeviceExtension.
    state->extension = std::make_unique<UCHAR[]>(extensionSize == 0 ? 1 : extensionSize);
    UCHAR* extension = extensionSize == 0 ? nullptr : state->extension.get();
    auto* device = static_cast<PDEVICE_OBJECT>(CreateObject(DeviceKind, sizeof(DEVICE_OBJECT), std::move(state)));
    device->Type = 3;
    device->Size = sizeof(DEVICE_OBJECT);
    device->DriverObject = driverObject;
    device->DeviceType = deviceType;
    device->Characteristics = characteristics;
    device->DeviceExtension = extension;
    // AllocateFileIrp sizes its IRPs by this value, so they start with one stack location.
    device->StackSize = 1;
    device->SectorSize = deviceType == FILE_DEVICE_DISK ? 512 : 0;
    device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    HeaderOf(device)->permanent = true;
    if (deviceName != nullptr && deviceName->Length != 0) {
        // Naming comes before linking: if the name is refused, no list holds the device yet, and
        // dropping its one reference undoes the creation. The caller's pointer is then left
        // unwritten.
        NTSTATUS status = InsertNamedObject(device, ViewOf(deviceName), nullptr);
        if (!NT_SUCCESS(status)) {
            DereferenceObject(device);
            return status;
        }
        device->Flags |= DO_DEVICE_HAS_NAME;
    }
    {
        std::lock_guard guard(DeviceListLock());
        device->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = device;
    }
    *deviceObject = device;
    return STATUS_SUCCESS;
}

} // namespace

// IsDevice compares the address of this object, not its name, so there must be only one. Unlike
// FileKind, neither kind has a routine for deletion or for the last handle closing.
const ObjectKind DeviceKind = {"Device", nullptr, nullptr};
const ObjectKind DriverKind = {"Driver", nullptr, nullptr};

DeviceState& DeviceStateOf(PVOID device)
{
    return StateOf<DeviceState>(device);
}

bool IsDevice(PVOID body)
{
    return KindOf(body) == &DeviceKind;
}

PDRIVER_OBJECT CreateDriverObject(std::u16string_view serviceName)
{
    auto state = std::make_unique<DriverState>();
    state->serviceName = std::u16string(serviceName);
    auto* driver = static_cast<PDRIVER_OBJECT>(CreateObject(DriverKind, sizeof(DRIVER_OBJECT), std::move(state)));
    driver->Type = 4;
    driver->Size = sizeof(DRIVER_OBJECT);
    // A driver replaces only the entries it handles; the rest keep completing their requests with
    // an error.
    for (PDRIVER_DISPATCH& entry : driver->MajorFunction) {
        entry = InvalidDeviceRequest;
    }
    return driver;
}

std::vector<PDEVICE_OBJECT> DevicesOf(PDRIVER_OBJECT driver)
{
    std::vector<PDEVICE_OBJECT> devices;
    std::lock_guard guard(DeviceListLock());
    for (PDEVICE_OBJECT device = driver->DeviceObject; device != nullptr; device = device->NextDevice) {
        // The reference is taken under the lock. IoDeleteDevice unlinks under the same lock before
        // it drops its own reference, so a device found here cannot vanish first. The caller must
        // release each one.
        ReferenceObject(device);
        // The list runs from newest to oldest. For devices created as A, B, C it reads C, B, A,
        // and inserting each at the front restores A, B, C.
        devices.insert(devices.begin(), device);
    }
    return devices;
}

} // namespace nt

using namespace nt;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject)
{
    // An injected failure returns before anything is allocated, so there is nothing to undo.
    if (auto injected = InjectedFailure("IoCreateDevice")) {
        return *injected;
    }
    return CreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType, deviceCharacteristics, exclusive,
                        DefaultDeviceSecurity(), deviceObject);
}

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, LPCGUID, PDEVICE_OBJECT* deviceObject)
{
    if (auto injected = InjectedFailure("IoCreateDeviceSecure")) {
        return *injected;
    }
    if (defaultSddlString == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The string is parsed before the device is built, so a malformed one creates nothing.
    std::optional<SecurityDescriptor> security = ParseSddl(ViewOf(defaultSddlString));
    if (!security) {
        return STATUS_INVALID_PARAMETER;
    }
    return CreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType, deviceCharacteristics, exclusive,
                        *security, deviceObject);
}

VOID IoDeleteDevice(PDEVICE_OBJECT deviceObject)
{
    // The order matters: the pointer must be known to be live before its kind is read, and be a
    // device before its state is. The `deleted` flag catches a second deletion while other
    // references keep the object alive.
    if (!IsLiveObject(deviceObject) || !IsDevice(deviceObject) || DeviceStateOf(deviceObject).deleted) {
        Violation("IoDeleteDevice on a device that does not exist or was already deleted");
        return;
    }
    DeviceStateOf(deviceObject).deleted = true;
    {
        std::lock_guard guard(DeviceListLock());
        // `link` points at the pointer that leads to the current device, so removing the head and
        // removing a later entry are the same assignment.
        for (PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject; *link != nullptr;
             link = &(*link)->NextDevice) {
            if (*link == deviceObject) {
                *link = deviceObject->NextDevice;
                break;
            }
        }
    }
    {
        std::lock_guard guard(Kernel().shutdownLock);
        for (PDEVICE_OBJECT registered : Kernel().shutdownDevices) {
            if (registered == deviceObject) {
                Violation("device " + NarrowName(deviceObject) +
                          " deleted while still registered for shutdown notification");
            }
        }
    }
    RemoveFromNamespace(deviceObject);
    // Drops only the reference from creation. File objects and callers of DevicesOf may hold
    // others, and the device with its extension lasts until those go.
    DereferenceObject(deviceObject);
}

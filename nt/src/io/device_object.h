// Device objects and the driver objects that own them.
#pragma once

#include "ob/object.h"
#include "se/security_descriptor.h"

#include <memory>
#include <vector>

namespace nt {

class DeviceState final : public ObjectState {
public:
    SecurityDescriptor security;
    bool deleted = false;
    std::unique_ptr<UCHAR[]> extension;
};

class DriverState final : public ObjectState {
public:
    std::u16string serviceName;
};

DeviceState& DeviceStateOf(PVOID device);
bool IsDevice(PVOID body);

// A driver object whose every major function answers STATUS_INVALID_DEVICE_REQUEST.
PDRIVER_OBJECT CreateDriverObject(std::u16string_view serviceName);
// The devices a driver has now, in creation order, each referenced.
std::vector<PDEVICE_OBJECT> DevicesOf(PDRIVER_OBJECT driver);

} // namespace nt

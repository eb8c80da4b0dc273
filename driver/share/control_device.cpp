#include "driver/share/control_device.h"

#include "driver/core/constant_string.h"
#include "driver/core/device_security.h"
#include "driver/core/driver_context.h"
#include "driver/core/driver_globals.h"

namespace {

UNICODE_STRING ControlDeviceName()
{
    return ConstantString(u"\\Device\\KorvaneShare\\Control");
}

UNICODE_STRING ControlLinkName()
{
    return ConstantString(u"\\??\\KorvaneShare");
}

} // namespace

NTSTATUS ControlDevice::CreateControlDevice()
{
    UNICODE_STRING deviceName = ControlDeviceName();
    UNICODE_STRING linkName = ControlLinkName();
    UNICODE_STRING security = DeviceSecurityDescriptor();
    return CreateDevice(Globals.Context->DriverObject, &deviceName, &linkName, FILE_DEVICE_UNKNOWN, 0, FALSE,
                        &security);
}

VOID ControlDevice::DeleteControlDevice()
{
    UNICODE_STRING linkName = ControlLinkName();
    DeleteDevice(&linkName);
}

NTSTATUS ControlDevice::OnCreate(PIRP& request)
{
    return CompleteSuccess(request);
}

NTSTATUS ControlDevice::OnClose(PIRP& request)
{
    return CompleteSuccess(request);
}

// The control device through which clients mount the first free slot.
#pragma once

#include "driver/core/device_base.h"

class ControlDevice final : public DeviceBase {
public:
    NTSTATUS CreateControlDevice();
    VOID DeleteControlDevice();

    NTSTATUS OnCreate(PIRP& request) override;
    NTSTATUS OnClose(PIRP& request) override;
};

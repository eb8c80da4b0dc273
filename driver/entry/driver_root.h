// The one block that holds everything the driver owns, and the entry point
// that builds it.
#pragma once

#include "driver/admission/caller_admission.h"
#include "driver/core/driver_context.h"
#include "driver/core/driver_module.h"
#include "driver/disk/disk_array.h"
#include "driver/share/control_device.h"
#include "korvane_image_check.h"
#include "korvane_interface.h"

class DriverRoot {
public:
    DriverRoot();
    ~DriverRoot();
    DriverRoot(const DriverRoot&) = delete;
    DriverRoot& operator=(const DriverRoot&) = delete;

    // In this order: the control device comes first, so the root's address
    // is the control device's.
    DriverModule<ControlDevice> Control;
    DriverModule<DiskArray> Disks;
    DriverModule<ImageVerifier> Verifier;
    DriverModule<CallerAdmission> Admission;
    DriverModule<DriverContext> Context;
};

VOID NTAPI DriverTeardown(PDRIVER_OBJECT driverObject);

// The module that carries the driver object for the others.
#pragma once

#include "ntkernel.h"

struct DriverContext {
    DriverContext();
    ~DriverContext();
    DriverContext(const DriverContext&) = delete;
    DriverContext& operator=(const DriverContext&) = delete;

    PDRIVER_OBJECT DriverObject = nullptr;
};

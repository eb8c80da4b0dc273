#include "driver/core/driver_context.h"

#include "driver/core/driver_globals.h"

DriverContext::DriverContext()
{
    Globals.Context = this;
}

DriverContext::~DriverContext()
{
    Globals.Context = nullptr;
}

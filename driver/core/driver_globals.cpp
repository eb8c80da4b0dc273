#include "driver/core/driver_globals.h"

#include "korvane_interface.h"

DriverGlobals Globals;
extern "C" const DriverWritableData KorvaneWritableData = {&Globals, sizeof Globals};

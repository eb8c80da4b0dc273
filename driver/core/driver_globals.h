// The driver-wide pointers: written while the root object is built and torn
// down, read without locks afterwards.
#pragma once

#include "ntkernel.h"

class DriverRoot;
struct DriverContext;
class DiskArray;
class ImageVerifier;
class CallerAdmission;

struct DriverGlobals {
    DriverRoot* Root;
    DriverContext* Context;
    DiskArray* Disks;
    ImageVerifier* Verifier;
    CallerAdmission* Admission;
    // Replaced only by an atomic exchange; holds a reference on its process.
    PEPROCESS LastAdmittedProcess;
    // All 28 major function entries point at DispatchEntry.
    BOOLEAN DispatchInstalled;
};

// The driver image's writable data; a fresh load starts it zeroed.
extern DriverGlobals Globals;

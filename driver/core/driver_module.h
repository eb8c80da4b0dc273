// A module object of the root, with its start status and start level.
#pragma once

#include "ntkernel.h"

template <class Module>
struct DriverModule {
    explicit DriverModule(ULONG startLevel) : StartLevel(startLevel) {}

    BOOLEAN Started() const { return StartStatus >= 0; }

    Module Object;
    // STATUS_UNSUCCESSFUL until the start operation has run.
    NTSTATUS StartStatus = STATUS_UNSUCCESSFUL;
    ULONG StartLevel;
};

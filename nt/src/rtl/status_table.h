// The table of status names, generated from ntkernel.h at build time.
#pragma once

#include "ntkernel.h"

namespace nt {

struct StatusNameEntry {
    NTSTATUS status;
    const char* name;
};

// In the header's order of definition.
extern const StatusNameEntry StatusNames[];
extern const size_t StatusNameCount;

} // namespace nt

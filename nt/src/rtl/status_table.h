// The table of status names, generated from ntkernel/status.h at build time.
#pragma once

#include "ntkernel/status.h"

namespace nt {

struct StatusNameEntry {
    NTSTATUS status;
    const char* name;
};

// In the header's order of definition.
extern const StatusNameEntry StatusNames[];
extern const size_t StatusNameCount;

} // namespace nt

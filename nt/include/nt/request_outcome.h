// How the last request that this thread sent through the native services
// ended: what tests look at to see who completed it and with which boost.
#pragma once

#include "ntkernel.h"

namespace nt {

struct RequestOutcome {
    NTSTATUS status = 0;
    ULONG_PTR information = 0;
    CCHAR boost = -1;    // the priority boost the completion was given
    bool pended = false; // the dispatch routine returned STATUS_PENDING
};

const RequestOutcome& LastRequestOutcome();

} // namespace nt

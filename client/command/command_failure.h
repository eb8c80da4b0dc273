// How the container commands report a failure: one line naming the command
// and what went wrong, and the exit status that says which kind it was.
#pragma once

#include "client/container/container_error.h"

#include <iosfwd>

int ExitStatusFor(ContainerFault fault);
int ReportFailure(const char* command, const ContainerError& error, std::ostream& err);

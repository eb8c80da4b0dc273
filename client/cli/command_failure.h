// How the container commands report a failure: one line naming the command
// and what went wrong, and the exit status that says which kind it was.
#pragma once

#include "client/error/client_error.h"

#include <iosfwd>
#include <string>

int ExitStatusFor(ClientFault fault);
// A refused option or operand: exit status 2.
ClientError UsageError(const std::string& message);
int ReportFailure(const char* command, const ClientError& error, std::ostream& err);

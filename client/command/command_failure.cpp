/*
 * Turns a ContainerFault into what the shell sees. ReportFailure prints one line to the stream it
 * is given and returns the status from ExitStatusFor, so a caller can return its result directly.
 * UsageError builds the error without throwing it; the throw is left to the caller.
 */
#include "client/command/command_failure.h"

#include "client/command/command.h"

#include <ostream>

int ExitStatusFor(ContainerFault fault)
{
    switch (fault) {
    case ContainerFault::Usage:
        return ExitRefused;
    case ContainerFault::MissingFile:
    case ContainerFault::NotContainer:
        return ExitMissingFile;
    case ContainerFault::WrongKey:
        return ExitWrongKey;
    case ContainerFault::Io:
        return ExitFailure;
    case ContainerFault::SlotRefused:
        return ExitSlotRefused;
    case ContainerFault::Unsupported:
        return ExitUnsupported;
    case ContainerFault::InUse:
        return ExitInUse;
    }
    // A fault that no case above names counts as a general failure, status 1.
    return ExitFailure;
}

ContainerError UsageError(const std::string& message)
{
    return ContainerError(ContainerFault::Usage, message);
}

int ReportFailure(const char* command, const ContainerError& error, std::ostream& err)
{
    err << "korvane " << command << ": " << error.what() << "\n";
    return ExitStatusFor(error.Fault());
}

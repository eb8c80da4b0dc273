#include "client/cli/command_failure.h"

#include "client/cli/command.h"

#include <ostream>

int ExitStatusFor(ClientFault fault)
{
    switch (fault) {
    case ClientFault::Usage:
        return ExitRefused;
    case ClientFault::MissingFile:
    case ClientFault::NotContainer:
        return ExitMissingFile;
    case ClientFault::WrongKey:
        return ExitWrongKey;
    case ClientFault::Io:
        return ExitFailure;
    case ClientFault::SlotRefused:
        return ExitSlotRefused;
    case ClientFault::Unsupported:
        return ExitUnsupported;
    case ClientFault::InUse:
        return ExitInUse;
    }
    return ExitFailure;
}

ClientError UsageError(const std::string& message)
{
    return ClientError(ClientFault::Usage, message);
}

int ReportFailure(const char* command, const ClientError& error, std::ostream& err)
{
    err << "korvane " << command << ": " << error.what() << "\n";
    return ExitStatusFor(error.Fault());
}

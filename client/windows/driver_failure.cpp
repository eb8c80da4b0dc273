#include "client/windows/driver_failure.h"

#include "client/windows/system_error.h"

ClientError DriverMissing(DWORD error)
{
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return ClientError(ClientFault::Unsupported,
                           "the korvane driver is not running (no \\\\.\\KorvaneShare): start its service "
                           "(sc start korvane)");
    }
    return ClientError(ClientFault::Io, "cannot open the korvane driver: " + SystemErrorText(error));
}

ClientError DriverRefused(DWORD error, const std::string& what)
{
    if (error == ERROR_ACCESS_DISABLED_BY_POLICY) {
        return ClientError(ClientFault::SlotRefused,
                           "the driver refused " + what +
                               ": this program is not signed with the key built into the driver");
    }
    return ClientError(ClientFault::SlotRefused, "the driver did not " + what + ": " + SystemErrorText(error));
}

// Why the client could not do what it was asked, in the terms a user acts
// on. Each kind has its own exit status in the korvane command.
//
// Errors in the client: the commands, the containers, the export and the
// NBD server throw ClientError, which the command turns into its message
// and exit status once (client/cli/command_failure.h). Below them, the
// client library and the signing code throw nothing: they answer with their
// result and put a one-line reason in a `std::string& error` (or `refusal`)
// argument, as do the nbdkit plugin's settings, whose callbacks hand it to
// nbdkit.
#pragma once

#include <stdexcept>
#include <string>

enum class ClientFault {
    Usage,       // an option or value that makes no sense
    MissingFile, // a named file does not exist or cannot be opened
    NotContainer,
    WrongKey,
    Io,          // reading or writing failed midway
    SlotRefused, // the driver mounted the disk on no slot
    Unsupported, // the machine lacks a tool or facility
    InUse,       // another command holds the container's lock
};

class ClientError : public std::runtime_error {
public:
    ClientError(ClientFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
    ClientFault Fault() const { return fault_; }

private:
    ClientFault fault_;
};

// A subcommand of the korvane command. Each one lives in its own file in
// client/command/ and registers itself there, so adding a subcommand touches
// that file alone.
#pragma once

#include "client/cli/option_table.h"
#include "client/error/client_error.h"

#include <iosfwd>
#include <string>
#include <vector>

// Exit statuses shared by the subcommands.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitRefused = 2;     // usage errors and refused requests
constexpr int ExitMissingFile = 3; // a named file is absent, or is no container
constexpr int ExitWrongKey = 4;    // the passphrase or key file does not unlock the container
constexpr int ExitSlotRefused = 5; // the driver mounted no slot: caller not admitted or no slot free
constexpr int ExitUnsupported = 6; // the machine lacks a tool or facility the command needs
constexpr int ExitInUse = 7;       // another command holds the container (it serves, mounts or converts it)

struct CommandStreams {
    std::istream& In;
    std::ostream& Out;
    std::ostream& Err;
};

struct Command {
    // The option table, built on first use (it shares parts with others).
    const CommandSpec& (*Spec)();
    const char* Summary;
    // Runs with the parsed options; may throw ClientError, which is
    // reported with its exit status.
    int (*Run)(const OptionList& options, CommandStreams& streams);

    const char* Name() const { return Spec().name; }
};

// The subcommands in the order of their names.
const std::vector<Command>& RegisteredCommands();

// A namespace-scope object of this type in a subcommand's file adds the
// subcommand before main runs.
struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

// Parses `arguments` (the words after the subcommand's name) with the
// command's table, answers --help and --version, and runs it.
int RunCommand(const Command& command, const std::vector<std::string>& arguments, CommandStreams& streams);

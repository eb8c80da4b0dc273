// The help and version texts of the subcommands, written from their option
// tables.
#pragma once

#include "client/cli/option_table.h"

#include <string>

// The whole --help text: usage lines naming every option, the description,
// each option with its help, and the exit statuses the command can give.
std::string HelpText(const CommandSpec& spec);

// What --version prints for `command` ("korvane" or "korvane NAME").
std::string VersionText(const std::string& command);

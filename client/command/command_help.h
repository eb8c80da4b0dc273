// Help text shared by the container commands.
#pragma once

#include <string>

// The exit statuses every container command shares.
extern const char* const ExitStatusHelp;

// `usage` with "%SECRET%" replaced by the help of the secret options.
std::string HelpText(const char* usage);

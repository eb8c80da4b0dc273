// The command line of a korvane program: the subcommand named by the first
// word runs with the rest.
#pragma once

#include <string>
#include <vector>

// `words` are the arguments after the program's name. Without any, the
// program runs `defaultCommand`, or shows its usage when there is none.
int RunCommandLine(const std::vector<std::string>& words, const char* defaultCommand);

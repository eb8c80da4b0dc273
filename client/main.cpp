// The korvane command: finds the subcommand named by the first argument and
// runs it with the rest.
#include <iostream>

#include "client/cli/command_main.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // Without arguments nothing is run: the demo, which writes files where it
    // stands, is asked for by name.
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), nullptr);
}

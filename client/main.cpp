// The korvane command: finds the subcommand named by the first argument and
// runs it with the rest.
#include <iostream>

#include "client/command/command_main.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // Without arguments the command runs its main job, the demo.
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), "demo");
}

// The korvane command: finds the subcommand named by the first argument and
// runs it with the rest.
#include <cstring>
#include <iostream>

#include "client/command/command.h"
#include "client/command/command_help.h"

namespace {

void PrintUsage(std::ostream& out)
{
    out << "usage: korvane <command> [options]\n"
           "       korvane demo       (the whole road once: the main job)\n"
           "       korvane <command> --help\n"
           "       korvane --version\n\ncommands:\n";
    for (const Command& command : RegisteredCommands()) {
        out << "  " << command.Name() << std::string(12 - std::min<size_t>(11, std::strlen(command.Name())), ' ')
            << command.Summary << "\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // Without arguments nothing is run: a command that writes files where
    // it stands is asked for by name.
    if (argc < 2) {
        PrintUsage(std::cerr);
        return ExitRefused;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h") {
        PrintUsage(std::cout);
        return ExitSuccess;
    }
    if (name == "--version") {
        std::cout << VersionText("korvane");
        return ExitSuccess;
    }
    for (const Command& command : RegisteredCommands()) {
        if (name == command.Name()) {
            CommandStreams streams{std::cin, std::cout, std::cerr};
            return RunCommand(command, std::vector<std::string>(argv + std::min(argc, 2), argv + argc), streams);
        }
    }
    std::cerr << "korvane: unknown command \"" << name << "\"; korvane --help lists the commands\n";
    return ExitRefused;
}

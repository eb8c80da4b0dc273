#include "client/cli/command_main.h"

#include "client/cli/command.h"
#include "client/cli/command_help.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

void PrintUsage(std::ostream& out, const char* defaultCommand)
{
    out << "usage: korvane <command> [options]\n";
    if (defaultCommand != nullptr) {
        out << "       korvane            (runs korvane " << defaultCommand << ", the main job)\n";
    }
    out << "       korvane <command> --help\n"
           "       korvane --version\n\ncommands:\n";
    for (const Command& command : RegisteredCommands()) {
        out << "  " << command.Name() << std::string(12 - std::min<size_t>(11, std::strlen(command.Name())), ' ')
            << command.Summary << "\n";
    }
}

} // namespace

int RunCommandLine(const std::vector<std::string>& words, const char* defaultCommand)
{
    if (words.empty() && defaultCommand == nullptr) {
        PrintUsage(std::cerr, defaultCommand);
        return ExitRefused;
    }
    const std::string name = words.empty() ? defaultCommand : words[0];
    if (name == "--help" || name == "-h") {
        PrintUsage(std::cout, defaultCommand);
        return ExitSuccess;
    }
    if (name == "--version") {
        std::cout << VersionText("korvane");
        return ExitSuccess;
    }
    for (const Command& command : RegisteredCommands()) {
        if (name == command.Name()) {
            CommandStreams streams{std::cin, std::cout, std::cerr};
            return RunCommand(command,
                              std::vector<std::string>(words.begin() + std::min<size_t>(words.size(), 1), words.end()),
                              streams);
        }
    }
    std::cerr << "korvane: unknown command \"" << name << "\"; korvane --help lists the commands\n";
    return ExitRefused;
}

/*
 * Keeps the list of commands, which fills itself: each CommandRegistration object inserts its
 * command when constructed, and RegisteredCommands then hands out the sorted list.
 */
#include "client/command/command.h"

#include <algorithm>
#include <cstring>

namespace {

std::vector<Command>& Commands()
{
    // Created on first use, because registrations in other source files may run during static
    // initialisation in any order, even before a global list here would exist.
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

const std::vector<Command>& RegisteredCommands()
{
    return Commands();
}

CommandRegistration::CommandRegistration(const Command& command)
{
    std::vector<Command>& commands = Commands();
    // Finds the first name that sorts after the new one, so the list stays in alphabetical order
    // whatever the order of registration. An equal name goes after the one already there.
    const auto place = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& c) { return std::strcmp(c.Name, command.Name) > 0; });
    commands.insert(place, command);
}

bool AsksForHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            return true;
        }
    }
    return false;
}

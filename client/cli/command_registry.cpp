#include "client/cli/command.h"

#include "client/cli/command_failure.h"
#include "client/cli/command_help.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace {

std::vector<Command>& Commands()
{
    static std::vector<Command> commands;
    return commands;
}

} // namespace

const std::vector<Command>& RegisteredCommands()
{
    return Commands();
}

CommandRegistration::CommandRegistration(const Command& command)
{
    std::vector<Command>& commands = Commands();
    const auto place = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& c) { return std::strcmp(c.Name(), command.Name()) > 0; });
    commands.insert(place, command);
}

int RunCommand(const Command& command, const std::vector<std::string>& arguments, CommandStreams& streams)
{
    const CommandSpec& spec = command.Spec();
    OptionList options;
    try {
        options = ParseOptions(spec, arguments);
    } catch (const ClientError& error) {
        streams.Err << "korvane " << spec.name << ": " << error.what() << " (korvane " << spec.name
                    << " --help lists the options)\n";
        return ExitRefused;
    }
    if (options.help) {
        streams.Out << HelpText(spec);
        return ExitSuccess;
    }
    if (options.version) {
        streams.Out << VersionText(std::string("korvane ") + spec.name);
        return ExitSuccess;
    }
    try {
        return command.Run(options, streams);
    } catch (const ClientError& error) {
        return ReportFailure(spec.name, error, streams.Err);
    }
}

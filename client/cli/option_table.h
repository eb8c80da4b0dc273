// The options a subcommand takes, in one table that the parser, the usage
// lines and the help text all read, so that --help (and so the manual page
// and the shell completion) never differ from what is accepted.
#pragma once

#include "client/cli/option_list.h"

#include <string>
#include <vector>

struct OptionSpec {
    const char* name;            // "--size"
    char letter = 0;             // the short form ('q' for -q), 0 for none
    const char* value = nullptr; // its placeholder ("SIZE"); nullptr for a flag
    const char* help = "";       // description; each '\n' starts a continuation line
    bool required = false;
};

// Options of which at most one may be given; exactly one when `required`.
struct OptionChoice {
    std::vector<std::string> names;
    bool required = false;
};

// An exit status the subcommand can give, and what it means there; a null
// meaning is the one that status has for every command.
struct ExitMeaning {
    int status;
    const char* meaning = nullptr;
};

struct CommandSpec {
    const char* name;
    const char* operands;    // "CONTAINER DIR", shown before the options
    const char* description; // paragraphs separated by blank lines
    std::vector<OptionSpec> options;
    std::vector<OptionChoice> choices;
    std::vector<ExitMeaning> exits;
};

// Parses with getopt_long: "--name VALUE" and "--name=VALUE", unique
// abbreviations, short letters (bundled too), "--" ending the options, and
// options and operands in any order. Throws ClientError (Usage) for an
// unknown option, a missing or unwanted value, two options of one choice or
// a missing required one. --help and --version skip the last two checks.
OptionList ParseOptions(const CommandSpec& spec, const std::vector<std::string>& arguments);

// The options every subcommand takes besides its own: --help and --version.
const std::vector<OptionSpec>& StandardOptions();

// "--size SIZE", or "--sparse" for a flag.
std::string Shown(const OptionSpec& option);
// The option of that name ("--size") in `options`, or nullptr.
const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name);

// The table followed by `more`.
std::vector<OptionSpec> Joined(std::vector<OptionSpec> options, const std::vector<OptionSpec>& more);

#include "client/cli/option_table.h"

#include "client/cli/command_failure.h"

#include <algorithm>

#include <getopt.h>

namespace {

// getopt_long's value for an option without a letter: past every char.
constexpr int FirstLongOnly = 256;

// The option getopt_long returned or complained about as `code`.
const OptionSpec& FindByCode(const std::vector<OptionSpec>& options, int code)
{
    if (code >= FirstLongOnly) {
        return options.at(static_cast<size_t>(code - FirstLongOnly));
    }
    return *std::find_if(options.begin(), options.end(),
                         [&](const OptionSpec& option) { return option.letter == code; });
}

// What the argument getopt_long refused was wrong with.
ClientError Misfit(const std::vector<OptionSpec>& options, const char* argument, int letter)
{
    const std::string text = argument;
    if (text.rfind("--", 0) == 0) {
        const size_t equals = text.find('=');
        const OptionSpec* known = FindOption(options, text.substr(0, equals));
        if (known != nullptr && equals != std::string::npos) {
            return UsageError(std::string(known->name) + " takes no value");
        }
        const std::string name = text.substr(0, equals);
        std::string meant;
        for (const OptionSpec& option : options) {
            if (std::string(option.name).rfind(name, 0) == 0) {
                meant += (meant.empty() ? "" : ", ") + std::string(option.name);
            }
        }
        return UsageError(meant.empty() ? "unknown option \"" + name + "\""
                                        : "ambiguous option \"" + name + "\": " + meant + "?");
    }
    return UsageError("unknown option \"-" + std::string(1, static_cast<char>(letter)) + "\"");
}

void CheckChoices(const CommandSpec& spec, const std::vector<OptionSpec>& options, const OptionList& list)
{
    for (const OptionChoice& choice : spec.choices) {
        std::vector<std::string> given;
        for (const std::string& name : choice.names) {
            if (list.Has(name)) {
                given.push_back(name);
            }
        }
        if (given.size() > 1) {
            throw UsageError(given[0] + " and " + given[1] + " conflict: give one of them");
        }
        if (choice.required && given.empty()) {
            std::string names;
            for (size_t i = 0; i < choice.names.size(); ++i) {
                names += (i == 0                         ? ""
                          : i + 1 == choice.names.size() ? " or "
                                                         : ", ") +
                         Shown(*FindOption(options, choice.names[i]));
            }
            throw UsageError("give " + names);
        }
    }
    for (const OptionSpec& option : options) {
        if (option.required && !list.Has(option.name)) {
            throw UsageError(std::string(option.name) + " is missing");
        }
    }
}

} // namespace

std::string Shown(const OptionSpec& option)
{
    return option.value ? std::string(option.name) + " " + option.value : option.name;
}

const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name)
{
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const OptionSpec& option) { return name == option.name; });
    return found == options.end() ? nullptr : &*found;
}

const std::vector<OptionSpec>& StandardOptions()
{
    static const std::vector<OptionSpec> options = {
        {"--help", 'h', nullptr, "show this help and exit"},
        {"--version", 0, nullptr, "show the version and exit"},
    };
    return options;
}

std::vector<OptionSpec> Joined(std::vector<OptionSpec> options, const std::vector<OptionSpec>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

OptionList ParseOptions(const CommandSpec& spec, const std::vector<std::string>& arguments)
{
    const std::vector<OptionSpec> options = Joined(spec.options, StandardOptions());
    // A leading ':' has a missing value reported apart from an unknown option.
    std::string letters = ":";
    std::vector<option> table;
    for (size_t i = 0; i < options.size(); ++i) {
        const OptionSpec& spec = options[i];
        const int code = spec.letter ? spec.letter : FirstLongOnly + static_cast<int>(i);
        table.push_back({spec.name + 2, spec.value ? required_argument : no_argument, nullptr, code});
        if (spec.letter) {
            letters += spec.letter;
            letters += spec.value ? ":" : "";
        }
    }
    table.push_back({});

    std::vector<std::string> words = {std::string("korvane ") + spec.name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    OptionList list;
    opterr = 0;
    optind = 0; // a full restart of glibc's scanner
    for (;;) {
        const int code = getopt_long(argc, argv.data(), letters.c_str(), table.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?') {
            throw Misfit(options, argv[optind - 1], optopt);
        }
        if (code == ':') {
            throw UsageError(std::string(FindByCode(options, optopt).name) + " needs a value");
        }
        const OptionSpec& given = FindByCode(options, code);
        if (given.value) {
            list.values[given.name] = optarg;
        } else {
            list.flags.insert(given.name);
        }
    }
    list.operands.assign(argv.begin() + optind, argv.end() - 1);
    list.help = list.flags.erase("--help") > 0;
    list.version = list.flags.erase("--version") > 0;
    if (!list.help && !list.version) {
        CheckChoices(spec, options, list);
    }
    return list;
}

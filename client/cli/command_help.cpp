#include "client/cli/command_help.h"

#include <algorithm>
#include <sstream>

namespace {

constexpr size_t LineWidth = 79;
// Where option descriptions start, unless a longer option needs more.
constexpr size_t DescriptionColumn = 24;

const char* SharedMeaning(int status)
{
    switch (status) {
    case 0:
        return "success";
    case 1:
        return "failure while reading or writing";
    case 2:
        return "usage error or refused option";
    case 3:
        return "missing file or no container";
    case 4:
        return "wrong passphrase or key file";
    case 5:
        return "the driver mounted no slot (client not admitted, or no slot free)";
    case 6:
        return "the machine lacks a tool or facility the command needs";
    case 7:
        return "another command holds the container (it serves, mounts, imports or exports it)";
    }
    return "failure";
}

// `words` (each kept whole on one line) filled into lines of at most LineWidth, the first starting with
// `first`, the others indented by `indent` spaces.
std::string Filled(const std::string& first, size_t indent, const std::vector<std::string>& words)
{
    std::string text = first;
    size_t column = first.size();
    bool lineEmpty = first.empty();
    for (const std::string& word : words) {
        if (!lineEmpty && column + 1 + word.size() > LineWidth) {
            text += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        lineEmpty = false;
    }
    return text + "\n";
}

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The items of the usage lines: an option alone ("--size SIZE"), optional
// ("[--cipher NAME]", "[-q]") or in a choice ("(--socket PATH", "| --tcp
// PORT)"), which stands where its first option does.
std::vector<std::string> UsageItems(const CommandSpec& spec, const std::vector<OptionSpec>& options)
{
    std::vector<std::string> items;
    for (const OptionSpec& option : options) {
        const auto choice = std::find_if(spec.choices.begin(), spec.choices.end(), [&](const OptionChoice& c) {
            return std::find(c.names.begin(), c.names.end(), option.name) != c.names.end();
        });
        if (choice != spec.choices.end()) {
            if (choice->names.front() != option.name) {
                continue;
            }
            // A line may break before each "|".
            for (size_t i = 0; i < choice->names.size(); ++i) {
                std::string item = (i == 0 ? (choice->required ? "(" : "[") : "| ") +
                                   Shown(*FindOption(options, choice->names[i]));
                items.push_back(i + 1 == choice->names.size() ? item + (choice->required ? ")" : "]") : item);
            }
            continue;
        }
        const std::string shown = option.letter ? "-" + std::string(1, option.letter) : Shown(option);
        items.push_back(option.required ? shown : "[" + shown + "]");
    }
    return items;
}

std::string OptionTag(const OptionSpec& option)
{
    return option.letter ? "-" + std::string(1, option.letter) + ", " + Shown(option) : Shown(option);
}

std::string OptionLines(const std::vector<OptionSpec>& options)
{
    size_t column = DescriptionColumn;
    for (const OptionSpec& option : options) {
        column = std::max(column, 2 + OptionTag(option).size() + 2);
    }
    std::string text;
    for (const OptionSpec& option : options) {
        const std::string tag = "  " + OptionTag(option);
        std::istringstream help(option.help);
        std::string line;
        bool first = true;
        while (std::getline(help, line)) {
            text += (first ? tag + std::string(column - tag.size(), ' ') : std::string(column, ' ')) + line + "\n";
            first = false;
        }
        if (first) {
            text += tag + "\n";
        }
    }
    return text;
}

std::string ExitLines(const std::vector<ExitMeaning>& exits)
{
    std::string text;
    for (size_t i = 0; i < exits.size(); ++i) {
        text += std::to_string(exits[i].status) + " " +
                (exits[i].meaning ? exits[i].meaning : SharedMeaning(exits[i].status)) +
                (i + 1 == exits.size() ? "." : ";") + " ";
    }
    return Filled("Exit status:", 0, Words(text));
}

} // namespace

std::string HelpText(const CommandSpec& spec)
{
    const std::vector<OptionSpec> options = Joined(spec.options, StandardOptions());
    const std::string lead = std::string("usage: korvane ") + spec.name;
    std::vector<std::string> items;
    if (*spec.operands != '\0') {
        items.push_back(spec.operands);
    }
    const std::vector<std::string> usage = UsageItems(spec, options);
    items.insert(items.end(), usage.begin(), usage.end());
    std::string text = Filled(lead, lead.size() + 1, items);
    text += "\n";
    std::istringstream description(spec.description);
    std::string paragraph;
    for (std::string line; std::getline(description, line);) {
        if (line.empty()) {
            text += Filled("", 0, Words(paragraph)) + "\n";
            paragraph.clear();
        } else {
            paragraph += line + " ";
        }
    }
    if (!paragraph.empty()) {
        text += Filled("", 0, Words(paragraph)) + "\n";
    }
    text += OptionLines(options) + "\n" + ExitLines(spec.exits);
    return text;
}

std::string VersionText(const std::string& command)
{
    return command + " " KORVANE_VERSION "\n";
}

#include "client/command/option_list.h"

#include "client/container/container_error.h"
#include "client/container/size_text.h"

#include <charconv>
#include <cstdint>

const std::set<std::string> SecretOptionNames = {"--key-file", "--new-key-file", "--passphrase-fd",
                                                 "--passphrase-env"};

OptionList OptionList::Parse(const std::vector<std::string>& arguments, const std::set<std::string>& valueOptions,
                             const std::set<std::string>& flagOptions)
{
    OptionList list;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            list.help = true;
        } else if (valueOptions.count(argument) > 0) {
            if (i + 1 == arguments.size()) {
                throw ContainerError(ContainerFault::Usage, argument + " needs a value");
            }
            list.values[argument] = arguments[++i];
        } else if (flagOptions.count(argument) > 0) {
            list.flags.insert(argument);
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw ContainerError(ContainerFault::Usage, "unknown option \"" + argument + "\"");
        } else {
            list.operands.push_back(argument);
        }
    }
    return list;
}

uint64_t OptionList::Size(const std::string& name, uint64_t fallback) const
{
    auto found = values.find(name);
    if (found == values.end()) {
        return fallback;
    }
    std::optional<uint64_t> size = ParseSize(found->second);
    if (!size) {
        throw ContainerError(ContainerFault::Usage,
                             name + " needs a size such as 4096, 64M or 10G, not \"" + found->second + "\"");
    }
    return *size;
}

uint32_t OptionList::Number(const std::string& name, uint32_t fallback) const
{
    auto found = values.find(name);
    if (found == values.end()) {
        return fallback;
    }
    uint32_t number = 0;
    const std::string& text = found->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw ContainerError(ContainerFault::Usage, name + " needs a number, not \"" + text + "\"");
    }
    return number;
}

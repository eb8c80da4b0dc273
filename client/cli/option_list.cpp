#include "client/cli/option_list.h"

#include "client/container/size_text.h"
#include "client/error/client_error.h"

#include <charconv>

std::optional<std::string> OptionList::Value(const std::string& name) const
{
    const auto found = values.find(name);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

uint64_t OptionList::Size(const std::string& name, uint64_t fallback) const
{
    const std::optional<std::string> text = Value(name);
    if (!text) {
        return fallback;
    }
    const std::optional<uint64_t> size = ParseSize(*text);
    if (!size) {
        throw ClientError(ClientFault::Usage, name + " needs a size such as 4096, 64M or 10G, not \"" + *text + "\"");
    }
    return *size;
}

uint32_t OptionList::Number(const std::string& name, uint32_t fallback) const
{
    const std::optional<std::string> text = Value(name);
    if (!text) {
        return fallback;
    }
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    if (error != std::errc() || end != text->data() + text->size()) {
        throw ClientError(ClientFault::Usage, name + " needs a number, not \"" + *text + "\"");
    }
    return number;
}

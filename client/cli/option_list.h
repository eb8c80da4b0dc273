// The options and operands one subcommand was given, as its option table
// parsed them: values of "--name VALUE" options, the flags, and the
// operands in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct OptionList {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;

    bool Has(const std::string& name) const { return values.count(name) > 0 || flags.count(name) > 0; }
    // The value of option `name`, or nothing when it was not given.
    std::optional<std::string> Value(const std::string& name) const;
    // The value of a size option ("64M"), or `fallback` when absent.
    uint64_t Size(const std::string& name, uint64_t fallback) const;
    // The value of a small number option, or `fallback` when absent.
    uint32_t Number(const std::string& name, uint32_t fallback) const;
};

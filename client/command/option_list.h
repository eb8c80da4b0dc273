// The options and operands of one subcommand: "--name value" pairs, bare
// "--flag"s and everything else in order. Unknown options are refused.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct OptionList {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> operands;
    bool help = false;

    // Throws ContainerError (Usage) for an unknown option or a missing value.
    static OptionList Parse(const std::vector<std::string>& arguments, const std::set<std::string>& valueOptions,
                            const std::set<std::string>& flagOptions);

    bool Has(const std::string& name) const { return values.count(name) > 0 || flags.count(name) > 0; }
    // The value of a size option ("64M"), or `fallback` when absent.
    uint64_t Size(const std::string& name, uint64_t fallback) const;
    // The value of a small number option, or `fallback` when absent.
    uint32_t Number(const std::string& name, uint32_t fallback) const;
};

// The options that name a container's secret (see secret_source.h).
extern const std::set<std::string> SecretOptionNames;

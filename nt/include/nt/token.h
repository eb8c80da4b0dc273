// Access tokens of emulated processes: who a process runs as.
#pragma once

#include <string>
#include <vector>

namespace nt {

// Well-known security identifiers, in their string form.
namespace sid {
inline constexpr const char* LocalSystem = "S-1-5-18";
inline constexpr const char* Administrators = "S-1-5-32-544";
inline constexpr const char* Users = "S-1-5-32-545";
inline constexpr const char* Everyone = "S-1-1-0";
inline constexpr const char* AuthenticatedUsers = "S-1-5-11";
inline constexpr const char* Interactive = "S-1-5-4";
inline constexpr const char* AnonymousLogon = "S-1-5-7";
} // namespace sid

struct Token {
    std::string user;
    std::vector<std::string> groups;

    bool Holds(const std::string& sidText) const;

    static Token LocalSystem();
    static Token StandardUser();
    // An anonymous caller: not even in Everyone, so device DACLs keep it out.
    static Token Anonymous();
};

} // namespace nt

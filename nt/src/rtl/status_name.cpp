/*
 * Looks a status up by linear search in the status table and formats it as eight hex digits,
 * followed by the name when there is one.
 */
#include "nt/status_name.h"

#include "rtl/status_table.h"

#include <cstdio>

namespace nt {

const char* StatusName(NTSTATUS status)
{
    for (size_t i = 0; i < StatusNameCount; ++i) {
        if (StatusNames[i].status == status) {
            return StatusNames[i].name;
        }
    }
    return nullptr;
}

std::string DescribeStatus(NTSTATUS status)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    const char* name = StatusName(status);
    return name != nullptr ? std::string(hex) + " " + name : std::string(hex);
}

} // namespace nt

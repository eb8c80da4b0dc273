/*
 * Turns SDDL text into a security descriptor and decides whether a token gets the access it asks
 * for. ParseSddl splits each ACE into fields, resolves rights and SID through two alias tables and
 * keeps the entries in text order. AccessCheck depends on that order: it walks the DACL once,
 * matching SIDs as text with Token::Holds, and maps generic rights to file rights on both the
 * request and the entries so that they compare bit by bit.
 */
#include "se/security_descriptor.h"

#include "rtl/text.h"

#include <cstdlib>
#include <map>

namespace nt {
namespace {

// Kept apart from the rights because codes overlap: WD is Everyone here and WRITE_DAC among the
// rights.
const std::map<std::string, std::string>& SidAliases()
{
    static const std::map<std::string, std::string> aliases = {
        {"SY", sid::LocalSystem},
        {"BA", sid::Administrators},
        {"BU", sid::Users},
        {"WD", sid::Everyone},
        {"AU", sid::AuthenticatedUsers},
        {"IU", sid::Interactive},
        {"AN", sid::AnonymousLogon},
        {"LS", "S-1-5-19"},
        {"NS", "S-1-5-20"},
    };
    return aliases;
}

const std::map<std::string, ACCESS_MASK>& RightAliases()
{
    static const std::map<std::string, ACCESS_MASK> rights = {
        {"GA", GENERIC_ALL},        {"GR", GENERIC_READ},
        {"GW", GENERIC_WRITE},      {"GX", GENERIC_EXECUTE},
        {"FA", FILE_ALL_ACCESS},    {"FR", FILE_GENERIC_READ},
        {"FW", FILE_GENERIC_WRITE}, {"FX", FILE_GENERIC_EXECUTE},
        {"RC", READ_CONTROL},       {"SD", DELETE},
        {"WD", WRITE_DAC},          {"WO", WRITE_OWNER},
    };
    return rights;
}

// Reads either one hex number or a run of two-letter codes: GRGW gives GENERIC_READ |
// GENERIC_WRITE. An unknown code, an odd length or 0x without digits gives nothing, while empty
// text gives a mask of 0.
std::optional<ACCESS_MASK> ParseRights(const std::string& text)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        char* end = nullptr;
        unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
        if (end == text.c_str() + 2 || *end != 0) {
            return std::nullopt;
        }
        return static_cast<ACCESS_MASK>(value);
    }
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    ACCESS_MASK mask = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto found = RightAliases().find(text.substr(i, 2));
        if (found == RightAliases().end()) {
            return std::nullopt;
        }
        mask |= found->second;
    }
    return mask;
}

std::optional<std::string> ParseSid(const std::string& text)
{
    if (text.rfind("S-", 0) == 0) {
        return text;
    }
    auto found = SidAliases().find(text);
    if (found == SidAliases().end()) {
        return std::nullopt;
    }
    return found->second;
}

// Starts with one empty field and adds one per semicolon, so empty fields keep their place:
// A;;GA;;;SY splits into six, with GA at index 2 and SY at index 5.
std::vector<std::string> SplitFields(const std::string& ace)
{
    std::vector<std::string> fields(1);
    for (char character : ace) {
        if (character == ';') {
            fields.emplace_back();
        } else {
            fields.back().push_back(character);
        }
    }
    return fields;
}

} // namespace

std::optional<SecurityDescriptor> ParseSddl(std::u16string_view sddl)
{
    std::string text = Narrow(sddl);
    if (text.rfind("D:", 0) != 0) {
        return std::nullopt;
    }
    SecurityDescriptor descriptor;
    // Set even when no entry follows: an empty DACL grants no rights, whereas a missing one grants
    // everything.
    descriptor.hasDacl = true;
    size_t position = 2;
    while (position < text.size() && text[position] != '(') {
        char flag = text[position++];
        if (flag == 'P') {
            descriptor.protectedDacl = true;
        } else if (flag != 'A' && flag != 'I' && flag != 'R') {
            return std::nullopt;
        }
    }
    while (position < text.size()) {
        if (text[position] != '(') {
            return std::nullopt;
        }
        size_t close = text.find(')', position);
        if (close == std::string::npos) {
            return std::nullopt;
        }
        std::vector<std::string> fields = SplitFields(text.substr(position + 1, close - position - 1));
        if (fields.size() != 6 || (fields[0] != "A" && fields[0] != "D") || !fields[1].empty()) {
            return std::nullopt;
        }
        std::optional<ACCESS_MASK> rights = ParseRights(fields[2]);
        std::optional<std::string> sidText = ParseSid(fields[5]);
        if (!rights || !sidText) {
            return std::nullopt;
        }
        descriptor.dacl.push_back({fields[0] == "A", *rights, *sidText});
        position = close + 1;
    }
    return descriptor;
}

SecurityDescriptor DefaultDeviceSecurity()
{
    SecurityDescriptor descriptor;
    descriptor.hasDacl = true;
    descriptor.dacl = {
        {true, GENERIC_ALL, sid::LocalSystem},
        {true, GENERIC_ALL, sid::Administrators},
        {true, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, sid::Everyone},
    };
    return descriptor;
}

ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access)
{
    // Generic bits are cleared and replaced, so mapping an already mapped mask changes nothing.
    ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ) {
        mapped |= FILE_GENERIC_READ;
    }
    if (access & GENERIC_WRITE) {
        mapped |= FILE_GENERIC_WRITE;
    }
    if (access & GENERIC_EXECUTE) {
        mapped |= FILE_GENERIC_EXECUTE;
    }
    if (access & GENERIC_ALL) {
        mapped |= FILE_ALL_ACCESS;
    }
    return mapped;
}

NTSTATUS AccessCheck(const SecurityDescriptor& descriptor, const Token& token, ACCESS_MASK desiredAccess,
                     ACCESS_MASK* grantedAccess)
{
    bool maximum = (desiredAccess & MAXIMUM_ALLOWED) != 0;
    ACCESS_MASK wanted = MapGenericFileAccess(desiredAccess & ~MAXIMUM_ALLOWED);
    if (!descriptor.hasDacl) {
        *grantedAccess = maximum ? (wanted | FILE_ALL_ACCESS) : wanted;
        return STATUS_SUCCESS;
    }
    ACCESS_MASK granted = 0;
    ACCESS_MASK denied = 0;
    for (const AccessControlEntry& ace : descriptor.dacl) {
        if (!token.Holds(ace.sid)) {
            continue;
        }
        ACCESS_MASK mask = MapGenericFileAccess(ace.mask);
        if (ace.allow) {
            // The first matching entry decides each bit: a bit denied earlier is not granted here,
            // and one granted earlier is not denied below. Deny FR then allow FA leaves the
            // FILE_GENERIC_READ bits refused; in the other order the deny has no effect.
            granted |= mask & ~denied;
        } else {
            denied |= mask & ~granted;
        }
    }
    // MAXIMUM_ALLOWED takes whatever was granted but fails when that is nothing; rights named
    // beside it must still all be granted.
    if (maximum) {
        wanted |= granted;
        if (granted == 0) {
            return STATUS_ACCESS_DENIED;
        }
    }
    // One missing bit refuses the whole request, and grantedAccess is then left unwritten.
    if ((wanted & ~granted) != 0) {
        return STATUS_ACCESS_DENIED;
    }
    *grantedAccess = wanted;
    return STATUS_SUCCESS;
}

} // namespace nt

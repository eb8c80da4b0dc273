// Security descriptors as the platform keeps them, the SDDL form devices are
// created with, and the access check made when a caller opens an object.
#pragma once

#include "nt/token.h"
#include "ntkernel.h"

#include <optional>
#include <string>
#include <vector>

namespace nt {

struct AccessControlEntry {
    bool allow = true;
    ACCESS_MASK mask = 0;
    std::string sid;
};

struct SecurityDescriptor {
    bool hasDacl = false; // no DACL at all grants everything
    bool protectedDacl = false;
    std::vector<AccessControlEntry> dacl;
};

// Parses the DACL part ("D:flags(ace)(ace)...") of an SDDL string; nothing
// when the text is malformed.
std::optional<SecurityDescriptor> ParseSddl(std::u16string_view sddl);
// The security of a device created without an SDDL string.
SecurityDescriptor DefaultDeviceSecurity();
// Maps generic rights to the specific rights of files and devices.
ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access);
// Grants or refuses `desiredAccess` (already mapped) to the token.
NTSTATUS AccessCheck(const SecurityDescriptor& descriptor, const Token& token, ACCESS_MASK desiredAccess,
                     ACCESS_MASK* grantedAccess);

} // namespace nt

// Resolution of object names through directories and symbolic links.
#pragma once

#include "ob/object.h"

#include <string>

namespace nt {

struct LookupResult {
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    PVOID object = nullptr;       // referenced; the caller releases it
    std::u16string remainingPath; // what lies beyond a device, with its leading backslash
};

struct LookupOptions {
    bool caseInsensitive = true;
    bool openLink = false; // the last component may name a link itself
    PVOID rootDirectory = nullptr;
};

LookupResult LookupObjectName(std::u16string_view name, const LookupOptions& options);

// Inserts a new object under its full name (its parent must exist).
// With `existing` given, a name collision hands back the present object.
NTSTATUS InsertNamedObject(PVOID body, std::u16string_view fullName, PVOID* existing, PVOID rootDirectory = nullptr);
// Takes a named object out of its directory (a temporary object whose last
// handle went, a deleted device, a removed link).
void RemoveFromNamespace(PVOID body);

} // namespace nt

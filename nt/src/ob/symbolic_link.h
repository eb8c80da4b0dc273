// Symbolic link objects: a name that stands for another, resolved at open.
#pragma once

#include "ob/object.h"

#include <string>

namespace nt {

struct SymbolicLinkBody {
    ULONG Unused;
};

class SymbolicLink final : public ObjectState {
public:
    explicit SymbolicLink(std::u16string target) : target_(std::move(target)) {}
    const std::u16string& Target() const { return target_; }

private:
    std::u16string target_;
};

// Creates a permanent link `name` → `target` in the namespace.
NTSTATUS CreateSymbolicLinkObject(std::u16string_view name, std::u16string_view target);
bool IsSymbolicLink(PVOID body);

} // namespace nt

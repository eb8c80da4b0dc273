// Object directories: named containers of the namespace.
#pragma once

#include "ob/object.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nt {

// The body of a directory object; all of its content is platform state.
struct DirectoryBody {
    ULONG Unused;
};

class Directory final : public ObjectState {
public:
    explicit Directory(PVOID body) : body_(body) {}

    std::u16string FullName() const;

    // Finds a child by name and returns it referenced, or null.
    PVOID Find(std::u16string_view name, bool caseInsensitive);
    // Inserts a child; the directory keeps one reference to it.
    NTSTATUS Insert(PVOID child, std::u16string_view name, PVOID* existing);
    // Takes a child out and drops the directory's reference.
    void Remove(PVOID child);
    // The children as they stand, each referenced; the caller releases them.
    std::vector<PVOID> Children();

private:
    PVOID body_;
    std::mutex lock_;
    std::map<std::u16string, PVOID> children_; // keyed by the upcased name
};

PVOID CreateDirectoryObject();
Directory& DirectoryOf(PVOID body);
bool IsDirectory(PVOID body);

} // namespace nt

/*
 * Keeps named objects in directories, looked up by upcased name under a lock for each directory.
 * An entry holds a reference on its child from Insert until Remove, and Find and Children return
 * further references that the caller must drop.
 */
#include "ob/directory.h"

#include "rtl/text.h"

namespace nt {
namespace {

void DeleteDirectory(PVOID body)
{
    // A directory goes only once nothing references it, so it is empty by now
    // unless its entries were permanent; those keep the directory's reference.
    for (PVOID child : DirectoryOf(body).Children()) {
        // Children() returned a copy, so erasing entries does not disturb the loop. Remove drops
        // the directory's reference, the next line the copy's.
        DirectoryOf(body).Remove(child);
        DereferenceObject(child);
    }
}

} // namespace

const ObjectKind DirectoryKind = {"Directory", DeleteDirectory, nullptr};

std::u16string Directory::FullName() const
{
    return FullNameOf(body_).empty() ? u"\\" : FullNameOf(body_);
}

PVOID Directory::Find(std::u16string_view name, bool caseInsensitive)
{
    std::lock_guard guard(lock_);
    auto found = children_.find(Upcase(name));
    if (found == children_.end()) {
        return nullptr;
    }
    // Keys are upcased, so "Disk" and "DISK" cannot coexist; an exact lookup compares the name as
    // it was inserted.
    if (!caseInsensitive && HeaderOf(found->second)->name != name) {
        return nullptr;
    }
    ReferenceObject(found->second);
    return found->second;
}

NTSTATUS Directory::Insert(PVOID child, std::u16string_view name, PVOID* existing)
{
    std::lock_guard guard(lock_);
    auto [position, inserted] = children_.emplace(Upcase(name), child);
    if (!inserted) {
        // On a collision the child is left untouched, and the holder of the name is returned
        // referenced.
        if (existing != nullptr) {
            ReferenceObject(position->second);
            *existing = position->second;
        }
        return STATUS_OBJECT_NAME_COLLISION;
    }
    ObjectHeader* header = HeaderOf(child);
    header->name = std::u16string(name);
    header->parent = this;
    ReferenceObject(child);
    return STATUS_SUCCESS;
}

void Directory::Remove(PVOID child)
{
    {
        std::lock_guard guard(lock_);
        ObjectHeader* header = HeaderOf(child);
        auto found = children_.find(Upcase(header->name));
        // A child that is not the entry under its name is left alone, so removing it twice drops
        // only one reference.
        if (found == children_.end() || found->second != child) {
            return;
        }
        children_.erase(found);
        header->parent = nullptr;
    }
    // Done outside the lock: this may be the last reference, and a delete procedure that came back
    // to this directory would deadlock.
    DereferenceObject(child);
}

std::vector<PVOID> Directory::Children()
{
    std::lock_guard guard(lock_);
    std::vector<PVOID> result;
    for (auto& [key, child] : children_) {
        ReferenceObject(child);
        result.push_back(child);
    }
    return result;
}

PVOID CreateDirectoryObject()
{
    PVOID body = CreateObject(DirectoryKind, sizeof(DirectoryBody));
    HeaderOf(body)->state = std::make_unique<Directory>(body);
    return body;
}

Directory& DirectoryOf(PVOID body)
{
    return StateOf<Directory>(body);
}

bool IsDirectory(PVOID body)
{
    return KindOf(body) == &DirectoryKind;
}

} // namespace nt

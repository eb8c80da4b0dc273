/*
 * Resolves a path one component at a time, from the root or a given directory, holding a reference
 * on the object it stands on. A symbolic link restarts the walk with its target and the unread
 * rest, while an object that is neither link nor directory ends it and hands the rest back.
 * InsertNamedObject uses the same walk to find the parent of a new name.
 */
#include "ob/name_lookup.h"

#include "ke/kernel_state.h"
#include "ob/directory.h"
#include "ob/symbolic_link.h"

namespace nt {
namespace {

// Bounds links that lead back to each other: the first pass may be followed by 32 restarts, after
// which the name is reported as not found.
constexpr int MaximumReparses = 32;

// Splits off the first component of a path that starts after a backslash.
std::u16string_view TakeComponent(std::u16string_view& rest)
{
    // "Device\Disk" yields "Device" and leaves "Disk". A single trailing backslash leaves nothing,
    // so the component before it still counts as the last.
    size_t end = rest.find(u'\\');
    std::u16string_view component = rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    return component;
}

} // namespace

LookupResult LookupObjectName(std::u16string_view name, const LookupOptions& options)
{
    std::u16string path(name);
    PVOID start = options.rootDirectory;
    for (int reparse = 0; reparse <= MaximumReparses; ++reparse) {
        PVOID current = start != nullptr ? start : Kernel().rootDirectory;
        std::u16string_view rest(path);
        if (start == nullptr) {
            if (rest.empty() || rest.front() != u'\\') {
                return {STATUS_OBJECT_PATH_SYNTAX_BAD, nullptr, {}};
            }
            rest.remove_prefix(1);
        }
        // The starting directory is referenced like any child found later, so the loop can release
        // current the same way each time.
        ReferenceObject(current);
        if (rest.empty()) {
            return {STATUS_SUCCESS, current, {}};
        }
        bool reparsed = false;
        while (true) {
            std::u16string_view component = TakeComponent(rest);
            bool last = rest.empty();
            // Two backslashes in a row, as in "\a\\b", end up here.
            if (component.empty()) {
                DereferenceObject(current);
                return {STATUS_OBJECT_NAME_INVALID, nullptr, {}};
            }
            PVOID child = DirectoryOf(current).Find(component, options.caseInsensitive);
            DereferenceObject(current);
            if (child == nullptr) {
                return {last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND, nullptr, {}};
            }
            // A link before the last component is followed whatever openLink says. If "\L" targets
            // "\Device\D", then "\L\x" becomes "\Device\D\x".
            if (IsSymbolicLink(child) && !(last && options.openLink)) {
                std::u16string target = StateOf<SymbolicLink>(child).Target();
                DereferenceObject(child);
                if (!rest.empty()) {
                    target += u'\\';
                    target += rest;
                }
                // The rest is a view into path, so the target had to be completed before this
                // assignment. Clearing start makes the target resolve from the root, which
                // requires its leading backslash.
                path = target;
                start = nullptr;
                reparsed = true;
                break;
            }
            if (last) {
                return {STATUS_SUCCESS, child, {}};
            }
            if (!IsDirectory(child)) {
                // Whatever lies beyond a device belongs to its driver.
                return {STATUS_SUCCESS, child, u"\\" + std::u16string(rest)};
            }
            current = child;
        }
        if (!reparsed) {
            break;
        }
    }
    return {STATUS_OBJECT_NAME_NOT_FOUND, nullptr, {}};
}

NTSTATUS InsertNamedObject(PVOID body, std::u16string_view fullName, PVOID* existing, PVOID rootDirectory)
{
    // "\Device\D" splits into "\Device" and "D". "\D" leaves an empty parent, replaced by "\"
    // below, and a bare "D" goes straight into the given root directory.
    size_t split = fullName.rfind(u'\\');
    if (split == std::u16string_view::npos && rootDirectory == nullptr) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    std::u16string_view parentName = split == std::u16string_view::npos ? std::u16string_view()
                                                                        : fullName.substr(0, split);
    std::u16string_view leaf = split == std::u16string_view::npos ? fullName : fullName.substr(split + 1);
    if (leaf.empty()) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    LookupOptions options;
    options.rootDirectory = rootDirectory;
    LookupResult parent = LookupObjectName(parentName.empty() && rootDirectory == nullptr ? u"\\" : parentName,
                                           options);
    if (!NT_SUCCESS(parent.status)) {
        // What was missing is the parent, not the leaf, so the caller is told that the path is
        // wrong.
        return parent.status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_OBJECT_PATH_NOT_FOUND : parent.status;
    }
    if (!IsDirectory(parent.object) || !parent.remainingPath.empty()) {
        DereferenceObject(parent.object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    NTSTATUS status = DirectoryOf(parent.object).Insert(body, leaf, existing);
    DereferenceObject(parent.object);
    return status;
}

void RemoveFromNamespace(PVOID body)
{
    Directory* parent = HeaderOf(body)->parent;
    if (parent != nullptr) {
        parent->Remove(body);
    }
}

} // namespace nt

/*
 * Splits a volume-relative name at its backslashes, validates each component and converts it to a
 * host name. One trailing backslash is taken off first and remembered as a flag. A failure can
 * leave earlier components in the output, so use the path only on success.
 */
#include "fs/volume_path.h"

#include "fs/reparse_record.h"
#include "rtl/text.h"

namespace nt {
namespace {

constexpr size_t MaximumComponentCharacters = 255;

// Backslash needs no test because the caller has already split on it. An empty component means two
// backslashes in a row.
bool ValidComponent(std::u16string_view component)
{
    if (component.empty() || component.size() > MaximumComponentCharacters || component == u"." || component == u"..") {
        return false;
    }
    for (char16_t character : component) {
        if (character < 0x20 || std::u16string_view(u"/:*?\"<>|").find(character) != std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

NTSTATUS ParseVolumePath(std::u16string_view name, VolumePath& path)
{
    if (name.empty() || name.front() != u'\\') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::u16string_view rest = name.substr(1);
    if (!rest.empty() && rest.back() == u'\\') {
        path.trailingBackslash = true;
        rest.remove_suffix(1);
    }
    while (!rest.empty()) {
        size_t end = rest.find(u'\\');
        std::u16string_view component = rest.substr(0, end);
        if (!ValidComponent(component)) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        std::string hostName = Narrow(component);
        if (hostName == ReparseRecordName) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        path.components.push_back(std::move(hostName));
        if (end == std::u16string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
        // Reached by a name such as \a\\, where a separator remains after one trailing backslash
        // was removed.
        if (rest.empty()) {
            return STATUS_OBJECT_NAME_INVALID;
        }
    }
    return STATUS_SUCCESS;
}

} // namespace nt

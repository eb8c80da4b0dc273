// A name on a volume (what lies beyond the volume device in an NT path),
// checked as an NT file system checks names and turned into host names.
#pragma once

#include "ntkernel.h"

#include <string>
#include <string_view>
#include <vector>

namespace nt {

struct VolumePath {
    // Host names of the components below the volume root; none for the root.
    std::vector<std::string> components;
    // The name ended in a backslash: it must name a directory.
    bool trailingBackslash = false;
};

// Components are separated by single backslashes after a leading one. "."
// and ".." and characters that NT file names cannot hold (controls and
// \ / : * ? " < > |) make the name invalid, so no name leaves the volume.
// The name of the reparse record is reserved for the file services.
NTSTATUS ParseVolumePath(std::u16string_view name, VolumePath& path);

} // namespace nt

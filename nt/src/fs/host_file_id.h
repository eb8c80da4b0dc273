// The identity of a host file: what share access and flush counts are kept
// under, whichever name or handle reached the file.
#pragma once

#include <compare>
#include <sys/types.h>

namespace nt {

struct HostFileId {
    dev_t device = 0;
    ino_t inode = 0;

    auto operator<=>(const HostFileId&) const = default;
};

} // namespace nt

// What the memory manager may map directly: the host descriptor behind a
// file object of host storage, so a view of the file is the host's own
// mapping of it rather than a copy.
#pragma once

#include "ntkernel.h"

namespace nt {

// The descriptor of the host file that `file` has open; -1 for a file object
// of another driver, a directory or a drive.
int HostDescriptorForMapping(PFILE_OBJECT file);

} // namespace nt

// The warning a command gives when it had to read a container's second
// header copy because the first is damaged.
#pragma once

#include "client/container/container_header.h"

#include <iosfwd>
#include <string>

// Nothing when the first copy was read. `command` is "korvane serve".
void NoteHeaderCopy(const ContainerHeader& header, const std::string& path, const std::string& command,
                    std::ostream& err);

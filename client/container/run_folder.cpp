/*
 * Picks the folder by effective user ID and environment and returns its path without creating it;
 * a relative XDG_RUNTIME_DIR is passed over.
 */
#include "client/container/run_folder.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

std::filesystem::path RunFolder(const char* kind)
{
    if (::geteuid() == 0) {
        return std::filesystem::path("/run/korvane") / kind;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        return std::filesystem::path(runtime) / "korvane" / kind;
    }
    return std::filesystem::temp_directory_path() / ("korvane-" + std::to_string(::geteuid())) / kind;
}

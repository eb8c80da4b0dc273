// Where this user's korvane commands keep the records they share while
// they run: /run/korvane/<kind> for root, else under the user's runtime
// folder, else under a per-user folder in the temporary directory.
#pragma once

#include <filesystem>

std::filesystem::path RunFolder(const char* kind);

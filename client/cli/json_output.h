// JSON for scripts, the same for every command that prints it: the
// document indented two spaces and ended by a newline. Bytes that are no
// UTF-8 (a file name may hold them) become U+FFFD rather than a failure.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

// Objects keep their fields in the order the command gives them.
using JsonDocument = nlohmann::ordered_json;

void WriteJson(std::ostream& out, const JsonDocument& document);

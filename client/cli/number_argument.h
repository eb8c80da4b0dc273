// Numbers given on the command line, in decimal or with a 0x prefix in hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

std::optional<uint64_t> ParseNumberArgument(const std::string& text);

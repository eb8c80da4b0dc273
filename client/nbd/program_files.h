// The files the korvane command runs with (the nbdkit plugin, the signed
// client image): beside the command in a build tree, in the prefix's
// korvane folder once installed. Both are found from the command's own
// place, so an installed tree works wherever it is moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

inline constexpr const char* PluginFileName = "nbdkit-korvane-plugin.so";
// The largest request the plugin takes at once.
inline constexpr uint32_t LargestPluginRequest = 32 << 20;

// The first of `name` beside the command and `name` in the installed
// folder that exists; the installed one when neither does, so that a
// message about it names the place an installation puts it.
std::filesystem::path ProgramFile(const std::string& name);

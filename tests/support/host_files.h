// Whole host files as bytes: how tests set up backing stores and check
// what landed in them, without going through the emulated kernel.
#pragma once

#include <filesystem>
#include <vector>

namespace test {

using Bytes = std::vector<unsigned char>;

void WriteHostFile(const std::filesystem::path& path, const Bytes& contents);
Bytes ReadHostFile(const std::filesystem::path& path);

} // namespace test

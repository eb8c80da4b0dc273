// Byte counts as people write them: 4096, 64K, 64M, 10G, 1T (powers of
// 1024, an optional "iB" or "B" after the letter).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

std::optional<uint64_t> ParseSize(const std::string& text);
// 1.5 GiB, 64 MiB, 512 bytes.
std::string DescribeSize(uint64_t bytes);

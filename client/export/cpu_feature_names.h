// The processor features the ciphers choose their paths by, as named in
// KORVANE_HIDE_CPU_FEATURES: the export then runs as if the processor
// lacked them, so that each slower path can be measured and checked on a
// machine that has a faster one.
#pragma once

#include "ntkernel.h"

#include <optional>
#include <string>

constexpr char HiddenCpuFeaturesVariable[] = "KORVANE_HIDE_CPU_FEATURES";

// "vaes,aesni" to its feature bits; nothing for an unknown name. Names:
// aesni, vaes, avx2, aesni-avx2, avx512vbmi, sha-ni, gfni-avx512.
std::optional<ULONG> ParseCpuFeatureNames(const std::string& text);
// The names of the bits of features, comma-separated.
std::string CpuFeatureNames(ULONG features);

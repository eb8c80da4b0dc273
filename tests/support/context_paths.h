// The roads a cipher type can take through the cipher context on this
// processor, each forced by hiding the features of the faster ones, so that
// a test of the context runs every vector path the machine has, whichever
// the context would pick.
#pragma once

#include "driver/processor/cpu_features.h"

#include <string>
#include <vector>

namespace test {

struct ContextPath {
    std::string name;
    ULONG hidden; // CpuFeature bits
};

// Fastest first; the portable road is always there.
std::vector<ContextPath> ContextPathsOf(ULONG cipherType);

// Hides features from the ciphers for its lifetime.
class HiddenCpuFeatures {
public:
    explicit HiddenCpuFeatures(ULONG features) { CpuHideFeatures(features); }
    ~HiddenCpuFeatures() { CpuHideFeatures(0); }
    HiddenCpuFeatures(const HiddenCpuFeatures&) = delete;
    HiddenCpuFeatures& operator=(const HiddenCpuFeatures&) = delete;
};

} // namespace test

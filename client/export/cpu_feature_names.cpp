#include "client/export/cpu_feature_names.h"

#include "driver/processor/cpu_features.h"

#include <sstream>

namespace {

struct Named {
    const char* name;
    ULONG feature;
};

constexpr Named Features[] = {
    {"aesni", CpuFeatureAesni},
    {"vaes", CpuFeatureVaesAvx2},
    {"avx2", CpuFeatureAvx2},
    {"aesni-avx2", CpuFeatureAesniAvx2},
    {"avx512vbmi", CpuFeatureAvx512Vbmi},
    {"sha-ni", CpuFeatureShaNi},
    {"gfni-avx512", CpuFeatureGfniAvx512},
};

} // namespace

std::optional<ULONG> ParseCpuFeatureNames(const std::string& text)
{
    ULONG features = 0;
    std::istringstream names(text);
    std::string name;
    while (std::getline(names, name, ',')) {
        if (name.empty()) {
            continue;
        }
        bool known = false;
        for (const Named& named : Features) {
            if (name == named.name) {
                features |= named.feature;
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return features;
}

std::string CpuFeatureNames(ULONG features)
{
    std::string names;
    for (const Named& named : Features) {
        if (features & named.feature) {
            names += (names.empty() ? "" : ",") + std::string(named.name);
        }
    }
    return names;
}

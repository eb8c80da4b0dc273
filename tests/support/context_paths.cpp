#include "tests/support/context_paths.h"

#include "korvane_cipher.h"

namespace test {

namespace {

struct Road {
    const char* name;
    ULONG needed; // the features the road runs on
    ULONG hidden;
};

} // namespace

std::vector<ContextPath> ContextPathsOf(ULONG cipherType)
{
    std::vector<Road> roads;
    switch (cipherType) {
    case CipherTypeAes:
    case CipherTypeAesAlternate:
        roads = {{"VAES", CpuFeatureVaesAvx2, 0},
                 {"AES-NI", CpuFeatureAesni, CpuFeatureVaesAvx2},
                 {"portable", 0, CpuFeatureVaesAvx2 | CpuFeatureAesni}};
        break;
    case CipherTypeStream:
        roads = {{"AVX-512 VBMI", CpuFeatureAvx512Vbmi, 0},
                 {"AVX2", CpuFeatureAvx2, CpuFeatureAvx512Vbmi},
                 {"portable", 0, CpuFeatureAvx512Vbmi | CpuFeatureAvx2}};
        break;
    case CipherTypeSm4:
        roads = {{"GFNI AVX-512", CpuFeatureGfniAvx512, 0},
                 {"AES-NI AVX2", CpuFeatureAesniAvx2, CpuFeatureGfniAvx512},
                 {"portable", 0, CpuFeatureGfniAvx512 | CpuFeatureAesniAvx2}};
        break;
    default:
        roads = {{"portable", 0, 0}};
        break;
    }
    // Asked with nothing hidden: what the processor itself has.
    CpuHideFeatures(0);
    const auto has = [](ULONG feature) {
        switch (feature) {
        case CpuFeatureVaesAvx2:
            return CpuHasVaesAvx2();
        case CpuFeatureAesni:
            return CpuHasAesni();
        case CpuFeatureAvx512Vbmi:
            return CpuHasAvx512Vbmi();
        case CpuFeatureAvx2:
            return CpuHasAvx2();
        case CpuFeatureAesniAvx2:
            return CpuHasAesniAvx2();
        case CpuFeatureGfniAvx512:
            return CpuHasGfniAvx512();
        default:
            return BOOLEAN(TRUE);
        }
    };
    std::vector<ContextPath> paths;
    for (const Road& road : roads) {
        if (has(road.needed)) {
            paths.push_back({road.name, road.hidden});
        }
    }
    return paths;
}

} // namespace test

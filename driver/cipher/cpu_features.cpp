#include "driver/cipher/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

enum FeatureBits : ULONG {
    FeatureAesniAvx2 = 1,
    FeatureAvx512Vbmi = 2,
    FeatureAvx2 = 4,
    // Stored with every result, so that a processor with none of the features still leaves a
    // nonzero word and is not probed again.
    FeaturesKnown = 0x80000000,
};

#if defined(__i386__) || defined(__x86_64__)
ULONGLONG ReadEnabledStates()
{
    ULONG low = 0;
    ULONG high = 0;
    // Reads extended control register 0, the mask of enabled register states. The instruction
    // faults unless the system has turned on XSAVE, so the caller checks the OSXSAVE bit first.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (ULONGLONG(high) << 32) | low;
}

ULONG DetectFeatures()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return 0;
    }
    const bool aes = ecx & (1u << 25);
    const bool osxsave = ecx & (1u << 27);
    const bool avx = ecx & (1u << 28);
    if (!osxsave || !avx) {
        return 0;
    }
    const ULONGLONG states = ReadEnabledStates();
    const bool ymmSaved = (states & 0x6) == 0x6;
    const bool zmmSaved = (states & 0xE6) == 0xE6;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return 0;
    }
    const bool avx2 = ebx & (1u << 5);
    const bool avx512f = ebx & (1u << 16);
    const bool avx512bw = ebx & (1u << 30);
    const bool avx512vbmi = ecx & (1u << 1);
    ULONG features = 0;
    if (aes && avx2 && ymmSaved) {
        features |= FeatureAesniAvx2;
    }
    if (avx2 && ymmSaved) {
        features |= FeatureAvx2;
    }
    if (avx512f && avx512bw && avx512vbmi && zmmSaved) {
        features |= FeatureAvx512Vbmi;
    }
    return features;
}
#else
ULONG DetectFeatures()
{
    return 0;
}
#endif

// Detected once; every thread that races here stores the same value.
ULONG KnownFeatures = 0;

ULONG Features()
{
    // Relaxed order is enough because the word carries the whole result and no other data depends
    // on it.
    ULONG features = __atomic_load_n(&KnownFeatures, __ATOMIC_RELAXED);
    if (!(features & FeaturesKnown)) {
        features = DetectFeatures() | FeaturesKnown;
        __atomic_store_n(&KnownFeatures, features, __ATOMIC_RELAXED);
    }
    return features;
}

}  // namespace

BOOLEAN CpuHasAesniAvx2()
{
    return (Features() & FeatureAesniAvx2) != 0;
}

BOOLEAN CpuHasAvx512Vbmi()
{
    return (Features() & FeatureAvx512Vbmi) != 0;
}

BOOLEAN CpuHasAvx2()
{
    return (Features() & FeatureAvx2) != 0;
}

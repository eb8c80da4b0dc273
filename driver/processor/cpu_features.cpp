#include "driver/processor/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr ULONG FeaturesKnown = 0x80000000;

#if defined(__i386__) || defined(__x86_64__)
ULONGLONG ReadEnabledStates()
{
    ULONG low = 0;
    ULONG high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (ULONGLONG(high) << 32) | low;
}

ULONG DetectFeatures()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return 0;
    }
    const bool sse2 = edx & (1u << 26);
    const bool ssse3 = ecx & (1u << 9);
    const bool sse41 = ecx & (1u << 19);
    const bool aes = ecx & (1u << 25);
    const bool osxsave = ecx & (1u << 27);
    const bool avx = ecx & (1u << 28);
    // Without XSAVE the system still saves the SSE registers (FXSAVE), but
    // none of the wider ones.
    const ULONGLONG states = osxsave ? ReadEnabledStates() : 0x3;
    const bool xmmSaved = (states & 0x2) == 0x2;
    const bool ymmSaved = avx && (states & 0x6) == 0x6;
    const bool zmmSaved = avx && (states & 0xE6) == 0xE6;
    ebx = ecx = 0;
    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    const bool avx2 = ebx & (1u << 5);
    const bool avx512f = ebx & (1u << 16);
    const bool sha = ebx & (1u << 29);
    const bool avx512bw = ebx & (1u << 30);
    const bool avx512vbmi = ecx & (1u << 1);
    const bool gfni = ecx & (1u << 8);
    const bool vaes = ecx & (1u << 9);
    ULONG features = 0;
    if (aes && sse2 && xmmSaved) {
        features |= CpuFeatureAesni;
    }
    if (aes && avx2 && ymmSaved) {
        features |= CpuFeatureAesniAvx2;
    }
    if (avx2 && ymmSaved) {
        features |= CpuFeatureAvx2;
    }
    if (aes && vaes && avx2 && ymmSaved) {
        features |= CpuFeatureVaesAvx2;
    }
    if (sha && ssse3 && sse41 && xmmSaved) {
        features |= CpuFeatureShaNi;
    }
    if (avx512f && avx512bw && avx512vbmi && zmmSaved) {
        features |= CpuFeatureAvx512Vbmi;
    }
    if (gfni && avx512f && avx512bw && zmmSaved) {
        features |= CpuFeatureGfniAvx512;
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
ULONG HiddenFeatures = 0;

ULONG Features()
{
    ULONG features = __atomic_load_n(&KnownFeatures, __ATOMIC_RELAXED);
    if (!(features & FeaturesKnown)) {
        features = DetectFeatures() | FeaturesKnown;
        __atomic_store_n(&KnownFeatures, features, __ATOMIC_RELAXED);
    }
    return features & ~__atomic_load_n(&HiddenFeatures, __ATOMIC_RELAXED);
}

} // namespace

VOID CpuHideFeatures(ULONG features)
{
    __atomic_store_n(&HiddenFeatures, features, __ATOMIC_RELAXED);
}

BOOLEAN CpuHasAesniAvx2()
{
    return (Features() & CpuFeatureAesniAvx2) != 0;
}

BOOLEAN CpuHasAvx512Vbmi()
{
    return (Features() & CpuFeatureAvx512Vbmi) != 0;
}

BOOLEAN CpuHasGfniAvx512()
{
    return (Features() & CpuFeatureGfniAvx512) != 0;
}

BOOLEAN CpuHasAvx2()
{
    return (Features() & CpuFeatureAvx2) != 0;
}

BOOLEAN CpuHasAesni()
{
    return (Features() & CpuFeatureAesni) != 0;
}

BOOLEAN CpuHasVaesAvx2()
{
    return (Features() & CpuFeatureVaesAvx2) != 0;
}

BOOLEAN CpuHasShaNi()
{
    return (Features() & CpuFeatureShaNi) != 0;
}

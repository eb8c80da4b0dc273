// Processor features that select the vector paths of the ciphers. Each
// answer covers both the instructions and the register state that the
// operating system saves for them.
#pragma once

#include "ntkernel.h"

// The features, one bit each, as CpuHideFeatures takes them.
enum CpuFeature : ULONG {
    CpuFeatureAesniAvx2 = 1,
    CpuFeatureAvx512Vbmi = 2,
    CpuFeatureAvx2 = 4,
    CpuFeatureAesni = 8,
    CpuFeatureVaesAvx2 = 16,
    CpuFeatureShaNi = 32,
    CpuFeatureGfniAvx512 = 64,
};

// Every later answer below is given as if the processor lacked features, so
// that each path beneath a faster one can be run, and checked, on one
// machine. Zero shows the processor as it is again.
VOID CpuHideFeatures(ULONG features);

BOOLEAN CpuHasAesniAvx2();
BOOLEAN CpuHasAvx512Vbmi();
// GFNI on 512-bit registers, with AVX-512 F and BW.
BOOLEAN CpuHasGfniAvx512();
BOOLEAN CpuHasAvx2();
BOOLEAN CpuHasAesni();
// VAES on 256-bit registers, with AVX2.
BOOLEAN CpuHasVaesAvx2();
BOOLEAN CpuHasShaNi();

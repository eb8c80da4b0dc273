// Processor features that select the vector paths of the ciphers. Each
// answer covers both the instructions and the register state that the
// operating system saves for them.
#pragma once

#include "ntkernel.h"

BOOLEAN CpuHasAesniAvx2();
BOOLEAN CpuHasAvx512Vbmi();
// GFNI on 512-bit registers, with AVX-512 F and BW.
BOOLEAN CpuHasGfniAvx512();
BOOLEAN CpuHasAvx2();
BOOLEAN CpuHasAesni();
// VAES on 256-bit registers, with AVX2.
BOOLEAN CpuHasVaesAvx2();
BOOLEAN CpuHasShaNi();

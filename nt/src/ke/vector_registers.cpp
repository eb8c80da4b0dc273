/*
 * Zeroes the vector registers that belong to the features in a mask. Each helper is compiled for
 * its own instruction set through a target attribute, so the rest of the file does not depend on
 * it. The mask must name only features enabled on this processor, since the instructions fault
 * otherwise. On other architectures the call does nothing.
 */
#include "nt/vector_registers.h"

namespace nt {

namespace {

#if defined(__i386__) || defined(__x86_64__)
// Clobber lists: they tell the compiler that these registers are overwritten, so it keeps no live
// value in them. 32-bit code has only the first eight.
#define LOW_XMM "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#if defined(__x86_64__)
#define ALL_XMM LOW_XMM, "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#else
#define ALL_XMM LOW_XMM
#endif

// pxor leaves the bits above 128 alone, which suffices because this runs only when the mask names
// neither AVX nor AVX-512.
__attribute__((target("sse2"))) void ClearSse()
{
    __asm__ volatile(
        "pxor %%xmm0, %%xmm0\n pxor %%xmm1, %%xmm1\n pxor %%xmm2, %%xmm2\n pxor %%xmm3, %%xmm3\n"
        "pxor %%xmm4, %%xmm4\n pxor %%xmm5, %%xmm5\n pxor %%xmm6, %%xmm6\n pxor %%xmm7, %%xmm7"
        :
        :
        : LOW_XMM);
#if defined(__x86_64__)
    __asm__ volatile(
        "pxor %%xmm8, %%xmm8\n pxor %%xmm9, %%xmm9\n pxor %%xmm10, %%xmm10\n pxor %%xmm11, %%xmm11\n"
        "pxor %%xmm12, %%xmm12\n pxor %%xmm13, %%xmm13\n pxor %%xmm14, %%xmm14\n pxor %%xmm15, %%xmm15"
        :
        :
        : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

// vzeroall clears registers 0 to 15 at every width, AVX-512's too.
__attribute__((target("avx"))) void ClearAvx()
{
    __asm__ volatile("vzeroall" : : : ALL_XMM);
}

// kxorw needs AVX-512F alone and clears the whole mask register.
__attribute__((target("avx512f"))) void ClearAvx512Further()
{
    __asm__ volatile(
        "kxorw %%k0, %%k0, %%k0\n kxorw %%k1, %%k1, %%k1\n kxorw %%k2, %%k2, %%k2\n"
        "kxorw %%k3, %%k3, %%k3\n kxorw %%k4, %%k4, %%k4\n kxorw %%k5, %%k5, %%k5\n"
        "kxorw %%k6, %%k6, %%k6\n kxorw %%k7, %%k7, %%k7"
        :
        :
        : "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7");
#if defined(__x86_64__)
    // vzeroall does not reach registers 16 to 31, which exist only in 64-bit mode.
    __asm__ volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n vpxord %%zmm17, %%zmm17, %%zmm17\n"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n vpxord %%zmm19, %%zmm19, %%zmm19\n"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n vpxord %%zmm21, %%zmm21, %%zmm21\n"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n vpxord %%zmm23, %%zmm23, %%zmm23\n"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n vpxord %%zmm25, %%zmm25, %%zmm25\n"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n vpxord %%zmm27, %%zmm27, %%zmm27\n"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n vpxord %%zmm29, %%zmm29, %%zmm29\n"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n vpxord %%zmm31, %%zmm31, %%zmm31"
        :
        :
        : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
          "xmm28", "xmm29", "xmm30", "xmm31");
#endif
}
#endif

} // namespace

void ClearVectorRegisters(ULONG64 mask)
{
#if defined(__i386__) || defined(__x86_64__)
    // A mask with SSE and AVX needs vzeroall alone, as it covers the xmm parts too. With AVX-512
    // set, both this and the further clearing below run.
    if (mask & (XSTATE_MASK_AVX | XSTATE_MASK_AVX512)) {
        ClearAvx();
    } else if (mask & XSTATE_MASK_LEGACY_SSE) {
        ClearSse();
    }
    if (mask & XSTATE_MASK_AVX512) {
        ClearAvx512Further();
    }
#else
    (void)mask;
#endif
}

} // namespace nt

/*
 * The library asks whether the processor has AES instructions before every
 * key set-up and every block. Its own answer is cached in plain static
 * variables that the first callers fill, a data race when several worker
 * threads start at once. This answer is cached in atomics instead; on x86
 * the loads are ordinary moves, so the per-block cost stays the same.
 */
#include "mbedtls/aesni.h"

#if defined(MBEDTLS_AESNI_HAVE_CODE)

#include <cpuid.h>
#include <stdatomic.h>

int mbedtls_aesni_has_support(unsigned int what)
{
    static atomic_uint features; /* ECX of CPUID leaf 1 */
    static atomic_int probed;

    if (!atomic_load_explicit(&probed, memory_order_acquire)) {
        unsigned int eax, ebx, ecx = 0, edx;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
            ecx = 0;
        }
        atomic_store_explicit(&features, ecx, memory_order_relaxed);
        atomic_store_explicit(&probed, 1, memory_order_release);
    }
    return (atomic_load_explicit(&features, memory_order_relaxed) & what) != 0;
}

#endif /* MBEDTLS_AESNI_HAVE_CODE */

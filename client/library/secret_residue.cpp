#include "client/library/secret_residue.h"

#include "nt/vector_registers.h"

#include <cstring>

namespace {

// The deepest a command's key handling (unlocking, deriving, checking,
// handing the key over) reaches below the point where it forgets the key,
// with room to spare.
constexpr size_t ResidueStackBytes = 64 * 1024;

// Not inlined, so that its frame lies where those frames were; the empty
// statement that reads the area keeps the fill from being dropped.
__attribute__((noinline)) void ZeroStackBelowCaller()
{
    unsigned char area[ResidueStackBytes];
    std::memset(area, 0, sizeof area);
    __asm__ volatile("" : : "r"(area) : "memory");
}

} // namespace

void ForgetVectorRegisters()
{
    nt::ClearVectorRegisters(RtlGetEnabledExtendedFeatures(~0ULL));
}

void ForgetSecretResidue()
{
    ForgetVectorRegisters();
    ZeroStackBelowCaller();
}

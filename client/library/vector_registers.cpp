#include "client/library/vector_registers.h"

#include "nt/vector_registers.h"

void ForgetVectorRegisters()
{
    nt::ClearVectorRegisters(RtlGetEnabledExtendedFeatures(~0ULL));
}

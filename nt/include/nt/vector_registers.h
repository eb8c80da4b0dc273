// Clearing the vector registers of the calling host thread. Vector code
// leaves what it worked on (key schedules, keystream, records the C library
// copied) in them until something else uses them, and a lazy symbol
// binding or a signal meanwhile writes every register to the stack.
#pragma once

#include "ntkernel.h"

namespace nt {

// Zeroes the registers of the extended-state features in mask: the SSE
// registers, their AVX halves, and AVX-512's wider and further registers
// and its mask registers.
void ClearVectorRegisters(ULONG64 mask);

} // namespace nt

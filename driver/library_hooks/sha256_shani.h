// The SHA-256 compression step on the processor's SHA instructions.
#pragma once

#include "ntkernel.h"

// state: the eight working words a to h, typed as the crypto library's
// context holds them, updated by blocks 64-byte blocks.
VOID Sha256ProcessShaNi(uint32_t* state, const UCHAR* data, ULONG blocks);

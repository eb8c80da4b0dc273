// The SHA-256 compression step on the processor's SHA instructions.
#pragma once

#include "ntkernel.h"

// state: the eight working words a to h, updated by blocks 64-byte blocks.
VOID Sha256ProcessShaNi(ULONG* state, const UCHAR* data, ULONG blocks);

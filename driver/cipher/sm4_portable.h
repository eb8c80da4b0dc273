// The table-driven SM4 block path, which runs on every processor.
#pragma once

#include "ntkernel.h"

VOID Sm4CryptBlocksPortable(const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output);

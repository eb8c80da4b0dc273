// The byte stream path that runs on every processor.
#pragma once

#include "ntkernel.h"

VOID StreamCryptPortable(const UCHAR* permutation, const UCHAR* rows, ULONG position, ULONG length, const UCHAR* source,
                         UCHAR* destination);

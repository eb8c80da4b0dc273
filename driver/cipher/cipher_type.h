// The transform a disk's data passes through, as a mount names it.
#pragma once

#include "ntkernel.h"

enum CipherType : ULONG {
    CipherTypeNone = 0,
    CipherTypeStream = 1,
    CipherTypeAes = 2,
    CipherTypeAesAlternate = 3,  // the same transform as CipherTypeAes
    CipherTypeSm4 = 4,
};

// The tag on every pool block the driver allocates: the bytes "0101".
#pragma once

#include "ntkernel.h"

constexpr ULONG DriverPoolTag = 0x31303130;

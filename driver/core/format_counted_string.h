// printf-style formatting into an existing counted wide string.
#pragma once

#include "ntkernel.h"

NTSTATUS FormatCountedString(PUNICODE_STRING destination, PCWSTR format, ...);
